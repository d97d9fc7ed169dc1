// Reads one JSON array [input, base or null] a line and writes the parsed href and origin as
// [href, origin], or {"failure": error text}: the program's side of the URL differential run.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "quillpost/platform/url.h"

using quillpost::platform::error;
using quillpost::platform::join_url;
using quillpost::platform::origin_of;
using quillpost::platform::origin_text;
using quillpost::platform::parse_url;
using quillpost::platform::Result;
using quillpost::platform::Url;

namespace {

nlohmann::json probe(const nlohmann::json& request) {
  const std::string input = request.at(0).get<std::string>();
  const auto parse = [&]() -> Result<Url> {
    if (request.at(1).is_null()) return parse_url(input);
    const Result<Url> base = parse_url(request.at(1).get<std::string>());
    if (!base) return error("base: " + base.error());
    return join_url(*base, input);
  };
  const Result<Url> url = parse();
  if (!url) return {{"failure", url.error()}};
  return nlohmann::json::array({url->href(), origin_text(origin_of(*url))});
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json answer;
    try {
      answer = probe(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      answer = {{"bad_request", e.what()}};
    }
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
