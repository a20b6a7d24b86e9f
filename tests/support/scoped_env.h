#pragma once
// An environment variable set, or unset, for the length of a scope.

#include <cstdlib>
#include <string>
#include <utility>

namespace test {

class ScopedEnv {
public:
    // value nullptr unsets the variable.
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        const char* old = std::getenv(name_.c_str());
        had_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace test
