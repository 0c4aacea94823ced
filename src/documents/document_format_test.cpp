/*
 * Checks each format's extension and type identifier, that the platform registry maps each
 * extension back to its type, and how paths are classified by extension in any letter case.
 */
#include "documents/document_format.h"

#include <gtest/gtest.h>

#include "platform/type_registry.h"

namespace velto {
namespace {

TEST(DocumentFormat, ExtensionsAndTypesFollowTheFormat) {
  EXPECT_EQ(documentExtension(DocumentFormat::image), "vli");
  EXPECT_EQ(documentExtension(DocumentFormat::animation), "vla");
  // Any value other than image is written as an animation.
  EXPECT_EQ(documentExtension(static_cast<DocumentFormat>(7)), "vla");
  EXPECT_EQ(documentTypeIdentifier(DocumentFormat::image), "com.Velto.vlim");
  EXPECT_EQ(documentTypeIdentifier(DocumentFormat::animation), "com.Velto.vlan");
  // The platform's registry maps each extension back to its format's type.
  for (DocumentFormat format : {DocumentFormat::image, DocumentFormat::animation}) {
    auto type = platform::TypeRegistry::shared().typeForExtension(documentExtension(format));
    ASSERT_TRUE(type);
    EXPECT_TRUE(platform::TypeRegistry::equal(type->identifier, documentTypeIdentifier(format)));
  }
}

TEST(DocumentFormat, IsDocumentFileLooksAtTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    bool expected;
  };
  // Only the last extension counts: "Walk.v2.vla" is a document and "a.vli.png" is not. "vli" and
  // "x/" have no extension at all.
  for (const Case& c : {Case{"a.vli", true}, Case{"a.VLI", true}, Case{"b.Vla", true},
                        Case{"/some/folder 2/Walk.v2.vla", true}, Case{"a.vlimage", false}, Case{"a.png", false},
                        Case{"a.vli.png", false}, Case{"vli", false}, Case{"x", false}, Case{"x/", false},
                        Case{"a.vl", false}, Case{"", false}}) {
    EXPECT_EQ(isDocumentFile(c.path), c.expected) << c.path;
  }
}

TEST(DocumentFormat, ShownKindIsImageOnlyForVliInAnyCase) {
  using F = DocumentFormat;
  struct Case {
    const char* path;
    F expected;
  };
  // documentFormatOf does not check isDocumentFile, so "a.png", "vli" and "" all come out as
  // animation.
  for (const Case& c : {Case{"a.vli", F::image}, Case{"X.VLI", F::image}, Case{"/f/Walk.v2.Vli", F::image},
                        Case{"a.vla", F::animation}, Case{"a.VLA", F::animation}, Case{"a.png", F::animation},
                        Case{"vli", F::animation}, Case{"", F::animation}}) {
    EXPECT_EQ(documentFormatOf(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace velto
