#pragma once

// An argument vector for exec: the program, its arguments, and the null
// that ends them, kept alive as long as the object.

#include <string>
#include <vector>

namespace bankpack::test {

class Argv {
public:
    Argv(const std::string& program, const std::vector<std::string>& args) : strings_{program}
    {
        strings_.insert(strings_.end(), args.begin(), args.end());
        for (std::string& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;

    char* const* data() const { return pointers_.data(); }
    const char* program() const { return pointers_[0]; }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

}  // namespace bankpack::test
