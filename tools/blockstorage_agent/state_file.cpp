/*
 * Persists the agent's reports as JSON and reads them back. read treats a missing file as no saved
 * view; save skips writing when the encoded text matches what this object last wrote.
 */
#include "tools/blockstorage_agent/state_file.h"

#include "internal/core/file.h"
#include "internal/json/decode.h"
#include "internal/json/fields.h"

namespace zarn::blockstorage_agent {
namespace {

// One table serves both encode and decode, so the keys written and the keys read cannot drift
// apart.
constexpr auto kSavedFields =
    json::fields("state file", json::member("volumes", &Reports::volumes),
                 json::member("pools", &Reports::pools), json::member("disks", &Reports::disks));

}  // namespace

void encode(json::Writer& w, const Reports& reports) { kSavedFields.write(w, reports); }
Status decode(const json::Value& value, Reports& reports) { return kSavedFields.read(value, reports); }

Result<std::optional<Reports>> StateFile::read() const {
  auto text = readFile(path_);
  // Only NotFound means nothing saved; any other read error is returned.
  if (!text && is(text.error(), ErrorKind::NotFound)) return std::optional<Reports>();
  if (!text) return wrapped("state file", text.error());
  Reports saved;
  if (auto st = json::decodeBody(*text, saved); !st) return wrapped("state file " + path_, st.error());
  return std::optional<Reports>(std::move(saved));
}

Status StateFile::save(const Reports& reports) {
  auto text = json::encodeBody(reports);
  if (!text) return wrapped("state file", text.error());
  // The comparison is with this object's last successful write, not with what the file holds, so a
  // new StateFile writes on its first save.
  if (*text == written_) return {};
  if (auto st = writeFileAtomically(path_, *text); !st) return wrapped("state file", st.error());
  // Set only after the write succeeds, so a failed write is tried again on the next save.
  written_ = std::move(*text);
  return {};
}

}  // namespace zarn::blockstorage_agent
