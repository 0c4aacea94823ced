/*
 * Checks Utility's keyed archiving with a model whose class name is chosen per instance. The model
 * is registered in the shared Registry under test names, and TearDown removes those names so no
 * registration carries over. Covers a round trip, none inputs that stay silent, decoding an
 * archive under a legacy name once migration classes are added, and truncated archives that fail
 * with one ERROR line each.
 */
#include <gtest/gtest.h>

#include "platform/keyed_archive.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using platform::archive::Archivable;
using platform::archive::Archiver;
using platform::archive::Registry;
using platform::archive::Unarchiver;
using testing::PulseFixture;

// A model archived under a name of its choice.
class NamedModel : public Archivable {
 public:
  // name_ is what className reports, so it is the name the archive records and the registry looks
  // up.
  NamedModel(std::string name, std::string text, std::int64_t count)
      : name_(std::move(name)), text(std::move(text)), count(count) {}
  std::string className() const override { return name_; }
  void encode(Archiver& archiver) const override {
    archiver.encodeString("text", text);
    archiver.encodeInt64("count", count);
  }

  std::string name_;
  std::string text;
  std::int64_t count;
};

void registerModel(const std::string& name) {
  // The factory builds a NamedModel under the registered name, so a decoded object's className
  // shows which registration built it; missing text becomes "".
  Registry::shared().registerClass(name, [name](Unarchiver& unarchiver) -> std::shared_ptr<Archivable> {
    return std::make_shared<NamedModel>(name, unarchiver.decodeString("text").value_or(""),
                                        unarchiver.decodeInt64("count"));
  });
}

class UtilityArchive : public PulseFixture {
 protected:
  void TearDown() override {
    for (const char* name : {"TLMArchiveTestModel", "TLArchiveTestModel", "TLMLegacyTestModel"}) {
      Registry::shared().removeForTesting(name);
    }
    PulseFixture::TearDown();
  }
};

TEST_F(UtilityArchive, RegisteredModelRoundTrips) {
  registerModel("TLMArchiveTestModel");
  const auto bytes = Utility::archiveKeyedData(std::make_shared<NamedModel>("TLMArchiveTestModel", "a/b", -7));
  ASSERT_TRUE(bytes);
  const auto decoded = std::dynamic_pointer_cast<NamedModel>(Utility::unarchiveKeyedData(bytes));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->className(), "TLMArchiveTestModel");
  EXPECT_EQ(decoded->text, "a/b");
  EXPECT_EQ(decoded->count, -7);
  EXPECT_FALSE(Utility::archiveKeyedData(nullptr));
  EXPECT_FALSE(Utility::unarchiveKeyedData(std::optional<platform::Data>()));
  // Neither none input writes a log line.
  EXPECT_TRUE(loggedLines().empty());  // none for none is silent
}

TEST_F(UtilityArchive, LegacyNameDecodesAfterMigrationClassesAreAdded) {
  // An archive written by an older version, under the old class name.
  registerModel("TLArchiveTestModel");
  const auto old = Utility::archiveKeyedData(std::make_shared<NamedModel>("TLArchiveTestModel", "kept", 3));
  ASSERT_TRUE(old);
  // The archive now names a class that is not registered.
  Registry::shared().removeForTesting("TLArchiveTestModel");

  registerModel("TLMLegacyTestModel");
  // Registering another class does not help; an unknown name is refused, not built.
  EXPECT_FALSE(Utility::unarchiveKeyedData(old));  // unregistered: refused, not built
  EXPECT_TRUE(loggedContaining(LogLevel::Error, "Unarchiving NSData failed with error: "));

  // From now on the old name resolves to TLMLegacyTestModel, which builds the object and reports
  // the new name.
  Utility::addMigrationClasses({{"TLArchiveTestModel", "TLMLegacyTestModel"}});
  const auto decoded = std::dynamic_pointer_cast<NamedModel>(Utility::unarchiveKeyedData(old));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->className(), "TLMLegacyTestModel");
  EXPECT_EQ(decoded->text, "kept");
}

TEST_F(UtilityArchive, DamagedArchivesGiveNoneWithAnErrorLine) {
  registerModel("TLMArchiveTestModel");
  const auto bytes = Utility::archiveKeyedData(std::make_shared<NamedModel>("TLMArchiveTestModel", "text", 1));
  ASSERT_TRUE(bytes);
  // Every strict prefix, from empty up to one byte short, must fail.
  for (std::size_t size = 0; size < bytes->size(); ++size) {
    // Cleared so the line count covers only this size.
    clearLogged();
    EXPECT_FALSE(Utility::unarchiveKeyedData(std::span<const std::uint8_t>(bytes->data(), size))) << size;
    EXPECT_EQ(loggedLines().size(), 1u) << size;
    EXPECT_TRUE(loggedContaining(LogLevel::Error, "Unarchiving NSData failed with error: ")) << size;
  }
}

}  // namespace
}  // namespace tlm
