// Files that a test makes.
#pragma once

#include <string>
#include <string_view>

namespace xq::test {

/// A new directory that goes, with all in it, when this does.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string path(std::string_view name) const;

    /// Writes a file and returns its path.
    std::string write(std::string_view name, std::string_view content) const;

private:
    std::string path_;
};

/// Empty for a missing file.
std::string read_file(const std::string &path);

} // namespace xq::test
