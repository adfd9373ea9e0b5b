/*
 * Turns each change of the stream into one printed line. In JSON mode the stream's data object is
 * passed on with the change's number and kind spliced in front. Otherwise the data is decoded as a
 * ChangeOf of the record type its kind names, and changeLine lays out the columns. VM, disk and
 * pool lines remember id-to-name pairs in names_, so a later attachment line can show names; ids
 * still unknown are asked of the API once.
 */
#include "tools/zarnctl/change_view.h"

#include "internal/domain/attachment.h"
#include "internal/domain/disk.h"
#include "internal/domain/event.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"
#include "internal/json/decode.h"
#include "internal/json/fields.h"
#include "tools/zarnctl/table.h"

namespace zarn::ctl {
namespace {

// Kinds longer than this are not cut; they push the later columns of their line to the right.
constexpr std::size_t kKindWidth = 20;  // "storage-pool.delete"
constexpr std::size_t kNameWidth = 24;

// A change's data with its record read as the API's record of that kind.
template <typename R>
struct ChangeOf {
  std::string Op;
  std::string At;
  R Record;
};

template <typename R>
Status decode(const json::Value& value, ChangeOf<R>& change) {
  static constexpr auto kFields =
      json::fields("change", json::member("op", &ChangeOf<R>::Op), json::member("at", &ChangeOf<R>::At),
                   json::member("record", &ChangeOf<R>::Record));
  return kFields.read(value, change);
}

template <typename R>
Result<ChangeOf<R>> decoded(const Change& change) {
  ChangeOf<R> out;
  if (auto st = json::decodeBody(change.data, out); !st)
    return wrapped("unreadable change " + std::to_string(change.seq), st.error());
  return out;
}

// Pads by display width as displayWidth counts it, not by bytes, so Cyrillic text lines up too.
// Text already as wide as `width` comes back unchanged. Example: "web-1" at width 24 gains 19
// spaces.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t shown = displayWidth(text); shown < width; ++shown) out += ' ';
  return out;
}

// A record's line: its name as `nameOf` gives it, and its phase, or that it is gone.
template <typename R, typename NameOf>
Result<std::string> recordLine(const Change& change, NameOf nameOf) {
  auto c = decoded<R>(change);
  if (!c) return fail(c.error());
  const std::string name = nameOf(c->Record);
  // A deleted record shows "deleted" whatever phase its last state held: a disk deleted while
  // DELETING prints deleted.
  return changeLine(c->At, change.kind, name, c->Op == "deleted" ? "deleted" : c->Record.Status.Phase);
}

}  // namespace

std::string changeLine(std::string_view time, std::string_view kind, std::string_view name,
                       std::string_view last) {
  return formatTime(time) + "  " + padded(kind, kKindWidth) + "  " + padded(name, kNameWidth) + "  " +
         std::string(last);
}

void ChangeView::learnAttachmentNames(const std::string& vmID, const std::string& diskID) {
  if (names_.knows(vmID) && names_.knows(diskID)) return;
  domain::Attachment attachment;
  attachment.Spec.VMID = vmID;
  attachment.Spec.DiskID = diskID;
  const Names found = relatedNames(api_, std::vector{attachment});
  // An id the lookup could not name stays an id, and is not looked up again.
  for (const auto& id : {vmID, diskID}) names_.add(id, found.of(id));
}

Result<std::string> ChangeView::line(const Change& change) {
  if (json_) {
    // The opening brace is replaced by the id and kind members: change 42 of kind vm with data
    // {"op":…} becomes {"id":42,"kind":"vm","op":…}.
    if (!change.data.starts_with('{')) return fail("unreadable change " + std::to_string(change.seq));
    return "{\"id\":" + std::to_string(change.seq) + ",\"kind\":\"" + change.kind + "\"," +
           change.data.substr(1);
  }
  // A journal line takes its columns from the entry itself (its own timestamp, kind, summary and
  // details), not from the change's op or at.
  if (change.kind == "journal") {
    auto c = decoded<domain::Event>(change);
    if (!c) return fail(c.error());
    const domain::Event& e = c->Record;
    return changeLine(e.Timestamp, e.Kind, e.Summary, e.Details);
  }
  auto named = [this](const auto& record) {
    names_.add(record.Status.ID, record.Spec.Name);
    return record.Spec.Name;
  };
  if (change.kind == "vm") return recordLine<domain::VM>(change, named);
  if (change.kind == "disk") return recordLine<domain::Disk>(change, named);
  if (change.kind == "storage-pool") return recordLine<domain::StoragePool>(change, named);
  // Physical volumes are shown by stable id and are not added to names_.
  if (change.kind == "physical-volume") {
    return recordLine<domain::PhysicalVolume>(change,
                                              [](const auto& volume) { return volume.Spec.StableID; });
  }
  if (change.kind == "attachment") {
    return recordLine<domain::Attachment>(change, [this](const domain::Attachment& a) {
      learnAttachmentNames(a.Spec.VMID, a.Spec.DiskID);
      return names_.of(a.Spec.VMID) + "/" + names_.of(a.Spec.DiskID);
    });
  }
  return fail("unknown change kind \"" + change.kind + "\"");
}

}  // namespace zarn::ctl
