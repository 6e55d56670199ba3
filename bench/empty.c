/* The floor: a process that starts and exits, nothing more. */
int main(void) { return 0; }
