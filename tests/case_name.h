#ifndef SELECTION_SORT_TESTS_CASE_NAME_H
#define SELECTION_SORT_TESTS_CASE_NAME_H

#include <string>

#include <gtest/gtest.h>

// Names each case of a table after its `name` field; each case type also
// has a PrintTo that shows the same name in place of its raw bytes.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

#endif
