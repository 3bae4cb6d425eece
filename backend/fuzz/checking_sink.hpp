// A body sink for the fuzz targets that checks the reader tells the truth about a body's size:
// never more bytes than announced, and all of them by the end.
#pragma once

#include <cstdlib>

#include "imap/response.hpp"

namespace parcelo::fuzz {

class CheckingSink : public imap::BodySink {
public:
    common::Result<void> begin(std::uint64_t size) override {
        m_expected = size;
        m_got = 0;
        return {};
    }
    common::Result<void> write(const char*, std::size_t n) override {
        m_got += n;
        if (m_got > m_expected) std::abort();
        return {};
    }
    common::Result<void> end() override {
        if (m_got != m_expected) std::abort();
        return {};
    }

private:
    std::uint64_t m_expected = 0, m_got = 0;
};

}  // namespace parcelo::fuzz
