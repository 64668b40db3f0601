#include <tests/support/temp_dir.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>

namespace xq::test {

temp_dir::temp_dir() : path_{std::filesystem::temp_directory_path() / "xq-test-XXXXXX"}
{
    if (!mkdtemp(path_.data()))
        throw std::system_error{errno, std::generic_category(), path_};
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::path(std::string_view name) const
{
    return path_ + "/" + std::string{name};
}

std::string temp_dir::write(std::string_view name, std::string_view content) const
{
    std::ofstream{path(name), std::ios::binary} << content;
    return path(name);
}

std::string read_file(const std::string &path)
{
    std::ostringstream content;
    content << std::ifstream{path, std::ios::binary}.rdbuf();
    return content.str();
}

} // namespace xq::test
