// PerMessageWriter::add_message (formats/office.hpp) for the Windows build: parsing a message
// needs GMime, which does not build here (formats/office_parse.cpp is the Linux one), so a
// message reaches the office writers only as a Document made already, through save_document.
#include "formats/office.hpp"

namespace parcelo::formats::office {

common::Result<void> PerMessageWriter::add_message(const MessageInfo&, mime::Spool&) {
    return common::make_error("cannot write " + m_extension +
                              " file: this build cannot parse messages (no GMime)");
}

}  // namespace parcelo::formats::office
