#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/file_manager.h"
#include "platform/left_temporaries.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_folder.h"
#include "platform/utf8.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempFolder;

// 80 characters of three bytes each ("文"), and 250 bytes of ASCII: document names that leave
// too little room under the 255-byte limit for what the program adds.
std::string cjkName() {
  std::string name;
  for (int i = 0; i < 80; ++i) name += "\xE6\x96\x87";
  return name;
}
const std::string kAsciiName(250, 'a');

// A name cut to fit loses whole characters of the document's name at its end, never its
// suffix, counter or extension; one that fits is unchanged.
TEST(FileNames, ANameIsCutAtACharacterToFitKeepingSuffixCounterAndExtension) {
  struct Case {
    const char* name;
    std::string stem;
    std::string tail;
    std::size_t limit;
    std::string expected;
  };
  const std::string cjk = cjkName();
  const Case cases[] = {
      {"fits", "Doc (recovered)", ".vli", 255, "Doc (recovered).vli"},
      {"recovered, CJK", cjk + kRecoveredSuffix, ".vli", 255,
       cjk.substr(0, 237) + kRecoveredSuffix + ".vli"},  // 79 characters: 237 + 12 + 4 = 253
      {"other version, ASCII", kAsciiName + kOtherVersionSuffix, ".vli", 255,
       std::string(235, 'a') + kOtherVersionSuffix + ".vli"},
      {"a counter after the suffix", cjk + kRecoveredSuffix, " 2.vli", 255,
       cjk.substr(0, 237) + kRecoveredSuffix + " 2.vli"},  // 237 + 12 + 6 = 255
      {"a counter, no suffix", kAsciiName, " 12.vli", 255, std::string(248, 'a') + " 12.vli"},
      {"never half a character", "a" + cjk, ".vli", 10, "a\xE6\x96\x87.vli"},
      // The name's own counter stays with the suffix: the copy of "a…a 2" is not one of "a…a".
      {"the name's counter, CJK", cjk + " 2" + kRecoveredSuffix, ".vli", 255,
       cjk.substr(0, 237) + " 2" + kRecoveredSuffix + ".vli"},  // 237 + 2 + 12 + 4 = 255
      {"the name's counter, ASCII", kAsciiName + " 2" + kOtherVersionSuffix, ".vli", 255,
       std::string(233, 'a') + " 2" + kOtherVersionSuffix + ".vli"},
      {"the name's counter, no suffix", kAsciiName + " 12", ".vli", 255, std::string(248, 'a') + " 12.vli"},
      {"a counter that does not fit with the rest is cut", "ab 123456789", ".vli", 10, "ab 123.vli"},
      {"digits without a space are no counter", kAsciiName + "22", ".vli", 255, std::string(250, 'a') + "2.vli"},
      // Suffix and tail exactly the limit: nothing of the name is left, and it fits.
      {"suffix and tail are the limit", "Doc" + std::string(kRecoveredSuffix), ".vli", 16, " (recovered).vli"},
      {"tail is the limit", "Doc", ".vli", 4, ".vli"},
      {"one byte over", "Doc" + std::string(kRecoveredSuffix), ".vli", 15, "Doc (recovered).vli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = fittingName(c.stem, c.tail, c.limit);
    EXPECT_EQ(fitted, c.expected);
    if (c.expected.size() <= c.limit) EXPECT_LE(fitted.size(), c.limit);
    EXPECT_TRUE(isValidUTF8(fitted));
  }
  EXPECT_EQ(nameLimitIn(TempFolder().path()), 255u);
}

// The names the file layer makes from a long name (the name asked for, the next free ones, the
// temporary the bytes are written to first) all fit, and each new file lands.
TEST(FileNames, LongNamesGetTheirFileTheNextFreeNamesAndTheirTemporary) {
  for (const std::string& name : {cjkName(), kAsciiName}) {
    SCOPED_TRACE(name.size());
    TempFolder folder;
    const fs::path wanted = fittingPath(folder.path(), name + kRecoveredSuffix, ".vli");
    const auto& files = FileManager::defaultManager();
    std::vector<fs::path> placed;
    for (int i = 0; i < 3; ++i) {
      auto written = files.writeToFreeName(wanted, Data{'x', static_cast<std::uint8_t>('0' + i)});
      ASSERT_TRUE(written) << written.error().description;
      placed.push_back(*written);
    }
    const std::vector<std::string> suffixes{" (recovered).vli", " (recovered) 2.vli", " (recovered) 3.vli"};
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const std::string made = placed[i].filename().string();
      EXPECT_LE(made.size(), 255u);
      EXPECT_TRUE(made.ends_with(suffixes[i])) << made;
      EXPECT_EQ(name.rfind(made.substr(0, made.size() - suffixes[i].size()), 0), 0u) << made;
      EXPECT_EQ(readText(placed[i]), std::string("x") + static_cast<char>('0' + i));
    }
    const std::string temporary = fs::path(temporaryTemplateBeside(placed[2])).filename().string();
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_TRUE(isValidUTF8(temporary));
  }
}

// The trash keeps an item under its own name and a record named after it with ".trashinfo" added:
// a long name is cut so that both fit, and a file manager still finds where the item came from.
TEST(FileNames, ALongNameGoesToTheTrashUnderNamesThatFit) {
  for (const std::string& name : {cjkName(), kAsciiName}) {
    SCOPED_TRACE(name.size());
    TempFolder folder;
    testing::ScopedEnv dataHome("XDG_DATA_HOME", (folder / "data").c_str());
    for (int i = 0; i < 2; ++i) {
      const fs::path item = folder.write("docs/" + name + ".vli", "sketch " + std::to_string(i));
      auto trashed = FileManager::defaultManager().trashItem(item);
      ASSERT_TRUE(trashed) << trashed.error().description;
      const std::string made = trashed->filename().string();
      EXPECT_LE(made.size() + std::string_view(".trashinfo").size(), 255u);
      EXPECT_TRUE(made.ends_with(i == 0 ? ".vli" : ".2.vli")) << made;
      EXPECT_EQ(readText(*trashed), "sketch " + std::to_string(i));
      const std::string record = readText(folder / "data" / "Trash" / "info" / (made + ".trashinfo"));
      // The whole path it came from, escaped as records escape it.
      std::string escaped;
      for (const unsigned char c : name) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        escaped += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
      }
      EXPECT_NE(record.find("/docs/" + escaped + ".vli\n"), std::string::npos) << record;
    }
  }
}

// Every maker and reader of the names of new temporaries shares one random part: what mkstemp and
// mkdtemp make of the template, and what the file layer's own maker makes, read as one, and nothing
// else does.
TEST(FileNames, ARandomPartIsWhatMkstempMkdtempAndTheFileLayerMake) {
  TempFolder folder;
  std::string file = (folder / ("f-" + std::string(kRandomPartTemplate))).string();
  const int fd = ::mkstemp(file.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::string dir = (folder / ("d-" + std::string(kRandomPartTemplate))).string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string own = "o-" + std::string(kRandomPartTemplate);
  fillRandomPart(own);
  EXPECT_TRUE(own.starts_with("o-")) << own;
  for (const std::string& made : {file, dir, own}) {
    SCOPED_TRACE(made);
    EXPECT_TRUE(isRandomPart(std::string_view(made).substr(made.size() - kRandomPartTemplate.size())));
  }
  for (const char* not_random : {"aB3dE", "aB3dE9x", "aB-dE9", "aB3d\xC3\xA9", "aB3 E9", ""}) {
    EXPECT_FALSE(isRandomPart(not_random)) << not_random;
  }
}

}  // namespace
}  // namespace platform
