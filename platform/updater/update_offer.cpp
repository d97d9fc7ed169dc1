/*
 * Builds the update endpoint's address by filling placeholders in a template, and turns the
 * endpoint's HTTP status and JSON body into an offer, no offer, or a failure text.
 * read_offer_answer checks the required string fields first, then the version, package URL and
 * signature, then the optional notes and pub_date. Only after all of that does it compare the
 * offered version with the current one, so a malformed answer fails even when it offers nothing
 * newer.
 */
#include "update_offer.h"

#include "quillpost/platform/json.h"
#include "quillpost/platform/url.h"
#include "server_text.h"

namespace quillpost::platform::updater {

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

Error bad_answer(std::string_view what) {
  return error("The update server sent an invalid answer: " + std::string(what));
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  // A missing key and a JSON null both mean absent; any other value that is not a string fails.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return bad_answer(std::string("\"") + key + "\" is not a string");
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint_template, std::string_view target,
                          std::string_view arch, std::string_view current_version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

Result<std::optional<UpdateOffer>> read_offer_answer(long status, std::string_view body,
                                                     const SemanticVersion& current) {
  if (status == 204) return std::optional<UpdateOffer>();
  if (status != 200) {
    return error("The update server answered with status " + std::to_string(status));
  }
  // Without exceptions, malformed input gives a discarded value, which the next line turns into a
  // failure.
  Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) return bad_answer("not JSON");
  if (!answer.is_object()) return bad_answer("not a JSON object");
  // Keys this program does not read are left alone, so that the server may add fields.
  UpdateOffer offer;
  // Each pair ties a required key to the offer field it fills; the first key that is missing or
  // not a string ends the reading.
  for (auto [key, field] :
       {std::pair{"version", &offer.version}, std::pair{"url", &offer.package_url},
        std::pair{"signature", &offer.signature}}) {
    auto found = answer.find(key);
    if (found == answer.end() || !found->is_string()) {
      return bad_answer(std::string("\"") + key + "\" is missing or not a string");
    }
    *field = found->get<std::string>();
  }
  auto offered = parse_semantic_version(offer.version);
  if (!offered) return bad_answer(server_text(offer.version) + " is not a semantic version");
  auto url = parse_url(offer.package_url);
  if (!url || (url->scheme != "https" && url->scheme != "http")) {
    return bad_answer("the package address is not an http(s) URL");
  }
  if (offer.signature.empty()) return bad_answer("the signature is empty");
  auto notes = optional_text(answer, "notes");
  if (!notes) return Error{notes.error()};
  auto pub_date = optional_text(answer, "pub_date");
  if (!pub_date) return Error{pub_date.error()};
  offer.notes = std::move(*notes);
  offer.pub_date = std::move(*pub_date);
  // An offered version equal to or lower than the current one is no offer rather than a failure.
  if (compare_semantic_versions(*offered, current) <= 0) return std::optional<UpdateOffer>();
  offer.current_version = semantic_version_text(current);
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace quillpost::platform::updater
