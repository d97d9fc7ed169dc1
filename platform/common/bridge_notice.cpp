/*
 * Splits a notice into four fields, each ended by a line feed, plus the rest. It refuses text with
 * fewer than four line feeds.
 */
#include "bridge_notice.h"

namespace quillpost::platform {

std::optional<NoticeEnvelope> read_notice_envelope(std::string_view text) {
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    field = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (fields[2] != "top" && fields[2] != "frame") return std::nullopt;
  // The place is checked above, so "frame" is the only other value here.
  return NoticeEnvelope{fields[0], fields[1], fields[2] == "top", fields[3], text};
}

}  // namespace quillpost::platform
