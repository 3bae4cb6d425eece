// Path resolution of the application's folders. The identifier names the per-user folders.
#pragma once

#include <filesystem>
#include <string>

#include "framework/result.hpp"

namespace fw {

class PathResolver {
public:
    explicit PathResolver(std::string identifier) : m_identifier(std::move(identifier)) {}

    // The folder that holds the executable.
    Result<std::filesystem::path> resource_dir() const;
    // The user's roaming application-data folder joined with the identifier.
    Result<std::filesystem::path> app_data_dir() const;
    // The user's local application-data folder joined with the identifier.
    Result<std::filesystem::path> app_local_data_dir() const;
    // app_local_data_dir() joined with "logs".
    Result<std::filesystem::path> app_log_dir() const;

    const std::string& identifier() const { return m_identifier; }

private:
    std::string m_identifier;
};

}  // namespace fw
