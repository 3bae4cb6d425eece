/*
 * Derives the app's folders from the platform's base folders by appending m_identifier, and passes
 * the platform's error on when a base is unavailable; the folders are only named here, not
 * created.
 */
#include "framework/paths.hpp"

#include "framework/platform.hpp"

namespace fw {

Result<std::filesystem::path> PathResolver::resource_dir() const {
    return platform::executable_dir();
}

Result<std::filesystem::path> PathResolver::app_data_dir() const {
    auto base = platform::roaming_data_dir();
    if (!base) return base.error();
    return *base / m_identifier;
}

Result<std::filesystem::path> PathResolver::app_local_data_dir() const {
    auto base = platform::local_data_dir();
    if (!base) return base.error();
    return *base / m_identifier;
}

// Goes through app_local_data_dir(), so a change there moves the logs too.
Result<std::filesystem::path> PathResolver::app_log_dir() const {
    auto base = app_local_data_dir();
    if (!base) return base.error();
    return *base / "logs";
}

}  // namespace fw
