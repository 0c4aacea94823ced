// Fuzz target: unarchive takes any bytes without fault; whatever it accepts archives again, and
// that archive reads back to the same bytes (nothing is lost or invented in between).
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/keyed_archive.h"

namespace {

using platform::Data;
namespace plist = platform::plist;
using namespace platform::archive;

// Reads and writes one field of every kind under short keys, children included.
class FuzzNode : public Archivable {
 public:
  std::string className() const override { return "fuzz.Node"; }

  void encode(Archiver& a) const override {
    if (hasFlag) a.encodeBool("b", flag);
    if (hasNumber) a.encodeInt64("i", number);
    if (hasReal) a.encodeDouble("d", real);
    if (text) a.encodeString("s", *text);
    if (bytes) a.encodeBytes("x", *bytes);
    if (date) a.encodeDate("t", *date);
    if (uuid) a.encodeUuid("u", *uuid);
    if (value) a.encodeValue("v", *value);
    if (root) a.encodeRootValue(*root);
    a.encodeObject("o", child);
    if (children) a.encodeObjects("a", *children);
  }

  static std::shared_ptr<Archivable> decode(Unarchiver& u) {
    auto n = std::make_shared<FuzzNode>();
    n->hasFlag = u.containsValue("b");
    n->flag = u.decodeBool("b");
    n->hasNumber = u.containsValue("i");
    n->number = u.decodeInt64("i");
    n->hasReal = u.containsValue("d");
    n->real = u.decodeDouble("d");
    n->text = u.decodeString("s");
    n->bytes = u.decodeBytes("x");
    n->date = u.decodeDate("t");
    n->uuid = u.decodeUuid("u");
    n->value = u.decodeValue("v");
    n->root = u.decodeRootValue();
    n->child = u.decodeObject<FuzzNode>("o");
    n->children = u.decodeObjects<FuzzNode>("a");
    if (u.decodeString("refuse")) u.fail("asked to");
    return n;
  }

  bool hasFlag = false, flag = false, hasNumber = false, hasReal = false;
  std::int64_t number = 0;
  double real = 0;
  std::optional<std::string> text;
  std::optional<Data> bytes;
  std::optional<plist::Date> date;
  std::optional<platform::Uuid> uuid;
  std::optional<plist::Value> value, root;
  std::shared_ptr<FuzzNode> child;
  std::optional<std::vector<std::shared_ptr<FuzzNode>>> children;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    Registry::shared().registerClass("fuzz.Node", &FuzzNode::decode);
    Registry::shared().addAlias("fuzz.OldNode", "fuzz.Node");
  });
  auto root = unarchiveAs<FuzzNode>(std::span<const std::uint8_t>(data, size));
  if (!root) return 0;
  auto again = archive(*root);
  if (!again) std::abort();  // what was read within the depth cap can be written again
  auto reread = unarchiveAs<FuzzNode>(*again);
  if (!reread) std::abort();
  if (archive(*reread) != again) std::abort();
  return 0;
}
