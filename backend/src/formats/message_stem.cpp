// The stem of a message's file name (formats/writer.hpp). Apart from writer.cpp, whose
// make_writer brings every format of the catalogue, so that the writers built for Windows
// (windows/CMakeLists.txt) can name their files without the formats that cannot build there.
#include <common/date_text.hpp>

#include "formats/writer.hpp"

namespace parcelo::formats {

std::string message_stem(const MessageInfo& info) {
    std::string subject = info.header.subject.empty() ? "(no subject)" : info.header.subject;
    return common::file_name_date(info.header.date.value_or(info.internal_date)) + " " + subject;
}

}  // namespace parcelo::formats
