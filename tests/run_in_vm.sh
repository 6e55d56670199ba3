#!/usr/bin/env bash
# Runs one command inside a small virtual machine and brings back its
# standard output, standard error and exit status: for programs this kernel
# will not start (32-bit x86 where ia32 emulation is off).
#
# Usage: run_in_vm.sh [--timeout SECONDS] DIR -- COMMAND [ARG...]
#
# The machine is qemu-system-x86_64 under software emulation, booting
# Debian's own amd64 kernel package (downloaded into DIR, not installed)
# with this machine's root file system shared read-only over virtio-9p, so
# that it runs the programs installed here. Inside it the command runs as
# root in a chroot of that root with a clean environment (HOME=/tmp), tmpfs
# on /tmp and /run (this machine's /tmp is not seen there), and DIR
# writable at its own path; it starts in the current directory if that
# exists there. Exit status: the command's, or 125 with one line on
# standard error if the machine could not be started or ran out of time.
# Needs: qemu-system-x86, busybox-static, apt-get with its package lists.
set -euo pipefail

timeout_s=600
if [ "${1:-}" = --timeout ]; then
  timeout_s=$2
  shift 2
fi
if [ $# -lt 3 ] || [ "$2" != -- ]; then
  echo "usage: run_in_vm.sh [--timeout SECONDS] DIR -- COMMAND [ARG...]" >&2
  exit 125
fi
dir=$(cd "$1" && pwd)
shift 2

fail() {
  echo "run_in_vm: $*" >&2
  exit 125
}

qemu=$(command -v qemu-system-x86_64) || fail "qemu-system-x86_64 is missing (Debian: apt-get install qemu-system-x86)"
busybox=/bin/busybox
# The initramfs has no libraries: only a static busybox runs there.
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
  fail "a static busybox is missing (Debian: apt-get install busybox-static)"

# The kernel package that linux-image-amd64 stands for, once per DIR.
kernel_dir="$dir/kernel"
if [ ! -d "$kernel_dir/boot" ]; then
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
  [ -n "$package" ] || fail "no kernel package known to apt (run apt-get update)"
  # apt-get download writes into the current directory, as the _apt user
  # where it can: a directory of its own, readable by anyone.
  mkdir -p "$dir/download"
  chmod 755 "$dir/download"
  (cd "$dir/download" && apt-get download -q "$package" >/dev/null 2>&1) ||
    fail "could not download the kernel package $package"
  rm -rf "$kernel_dir.part"
  dpkg-deb -x "$dir/download/${package}"_*.deb "$kernel_dir.part"
  rm -rf "$dir/download"
  mv "$kernel_dir.part" "$kernel_dir"
fi
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* 2>/dev/null | head -n 1)
[ -n "$vmlinuz" ] || fail "no kernel in $kernel_dir"
version=${vmlinuz##*/vmlinuz-}
modules="$kernel_dir/lib/modules/$version"

# The modules that mount a 9p root over virtio, in the order they depend on
# each other (busybox has insmod, not modprobe).
initramfs="$dir/initramfs"
rm -rf "$initramfs"
mkdir -p "$initramfs/bin" "$initramfs/modules" "$initramfs/dev" "$initramfs/proc" "$initramfs/root"
load=()
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
  9pnet 9pnet_virtio netfs fscache 9p; do
  path=$(find "$modules/kernel" -name "$module.ko" -print -quit)
  if [ -n "$path" ]; then
    cp "$path" "$initramfs/modules/"
    load+=("$module")
  elif ! grep -q "/$module\.ko$" "$modules/modules.builtin"; then
    fail "kernel module $module is missing from $version"
  fi
done
cp "$busybox" "$initramfs/bin/busybox"

# The command, quoted for bash, with the directory to start in.
{
  printf 'cd %q 2>/dev/null || cd /\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$dir/command.sh"
rm -f "$dir/status" "$dir/stdout" "$dir/stderr"

cat >"$initramfs/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
for m in ${load[*]}; do insmod /modules/\$m.ko || echo "run_in_vm: insmod \$m failed"; done
r=/root
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 hostroot \$r
mount -t tmpfs -o mode=1777 tmp \$r/tmp
mount -t tmpfs -o mode=755 run \$r/run
mount -t proc proc \$r/proc
mount -t sysfs sys \$r/sys
mount -t devtmpfs dev \$r/dev
mkdir -p \$r/dev/pts \$r/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts \$r/dev/pts
ln -sf pts/ptmx \$r/dev/ptmx 2>/dev/null || mount --bind \$r/dev/pts/ptmx \$r/dev/ptmx
mount -t tmpfs -o mode=1777 shm \$r/dev/shm
mkdir -p \$r$(printf '%q' "$dir")
mount -t 9p -o trans=virtio,version=9p2000.L,cache=loose,msize=524288 share \$r$(printf '%q' "$dir")
chroot \$r /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp LANG=C.UTF-8 \
  /bin/bash $(printf '%q' "$dir/command.sh") </dev/null >\$r$(printf '%q' "$dir/stdout") 2>\$r$(printf '%q' "$dir/stderr")
echo \$? >\$r$(printf '%q' "$dir/status")
sync
umount \$r$(printf '%q' "$dir")
poweroff -f
EOF
chmod +x "$initramfs/init"
(cd "$initramfs" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$dir/initramfs.cpio"

# -cpu qemu64: TCG's "max" has SMAP, and every 32-bit Wine process then
# dies on iret. No network, no display; the console goes to a log.
status=0
timeout "$timeout_s" "$qemu" -nodefaults -no-user-config -no-reboot -display none -monitor none \
  -machine pc -accel tcg -cpu qemu64 -smp 2 -m 2048 \
  -kernel "$vmlinuz" -initrd "$dir/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -serial "file:$dir/console.log" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$dir,mount_tag=share,security_model=none,multidevs=remap" \
  </dev/null >/dev/null 2>"$dir/qemu.err" || status=$?
if [ "$status" -eq 124 ]; then
  fail "the virtual machine did not finish within $timeout_s s (console: $dir/console.log)"
elif [ "$status" -ne 0 ]; then
  fail "qemu failed (status $status): $(head -c 300 "$dir/qemu.err")"
fi
[ -s "$dir/status" ] || fail "the command did not run in the virtual machine: $(tail -n 3 "$dir/console.log" | tr -d '\r' | tr '\n' ' ')"
cat "$dir/stdout"
cat "$dir/stderr" >&2
exit "$(cat "$dir/status")"
