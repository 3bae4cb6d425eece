// The opener plugin ("opener"): opens paths and links with the system. Its page script (when
// link opening is on) catches left-button clicks without Meta or Alt on links with target
// "_blank", or on any link clicked with Ctrl or Shift, to web, mail and telephone addresses,
// cancels them and calls plugin:opener|open_url. Clicks already cancelled (by the shell plugin's
// script, for example) are left alone.
//
// Commands:
//   plugin:opener|open_path           {path*, with}  -> null
//   plugin:opener|open_url            {url*, with}   -> null; web, mail and telephone addresses
//   plugin:opener|reveal_item_in_dir  {path*}        -> null; opens the folder that holds `path`
// `with` names one of the known openers, as for the shell plugin.
#pragma once

#include <string>
#include <string_view>

#include "framework/plugin.hpp"

namespace fw::plugins {

class Opener final : public Plugin {
public:
    explicit Opener(bool open_links = true) : m_open_links(open_links) {}

    std::string_view name() const override { return "opener"; }
    std::string page_script() const override;
    bool on_invoke(std::string_view command, const InvokePtr& invoke) override;

    // Opens a file or folder with the system's handler, or with the program `with`. For the
    // program's own use (open_logs): no permission check, any program name.
    Result<void> open_path(const std::string& path, const std::string& with = {});

private:
    bool m_open_links;
};

}  // namespace fw::plugins
