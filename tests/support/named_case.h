#pragma once

// Table-driven tests: each row names itself, and that name is what reports
// and test names show instead of a dump of the row's bytes.

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace bankpack::test {

// The base of a table row that has a `name`. Empty, so that rows keep
// designated initializers: `Row{.name = "Empty", ...}`.
struct NamedCase {};

template <std::derived_from<NamedCase> Row>
std::ostream& operator<<(std::ostream& os, const Row& row)
{
    return os << row.name;
}

// The test name generator for INSTANTIATE_TEST_SUITE_P over named rows.
struct CaseName {
    template <std::derived_from<NamedCase> Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

}  // namespace bankpack::test
