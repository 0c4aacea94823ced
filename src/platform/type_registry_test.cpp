/*
 * Checks the shared type registry. Each built-in identifier resolves to a type whose preferred
 * extension and MIME type lead back to the same identifier. Lookups by identifier, extension and
 * MIME ignore case, and conformance is reflexive and follows parents transitively, even through
 * cycles. A private registry can drop and declare types, and declarations made on one thread while
 * another looks up lose neither.
 */
#include "platform/type_registry.h"

#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TypeRegistry, BuiltInTypesHaveTheirPreferredExtensionAndMIME) {
  // An empty `mime` marks a type with no preferred MIME type; the reverse MIME lookup below skips
  // those cases.
  struct Case { const char* id; const char* extension; const char* mime; };
  const Case cases[] = {
      {"public.png", "png", "image/png"},
      {"public.jpeg", "jpeg", "image/jpeg"},
      {"public.heic", "heic", "image/heic"},
      {"com.compuserve.gif", "gif", "image/gif"},
      {"public.bmp", "bmp", "image/bmp"},
      {"public.tiff", "tiff", "image/tiff"},
      {"public.svg-image", "svg", "image/svg+xml"},
      {"public.ico", "ico", "image/x-icon"},
      {"com.adobe.photoshop-image", "psd", "image/vnd.adobe.photoshop"},
      {"public.quicktime-movie", "mov", "video/quicktime"},
      {"public.mpeg-4", "mp4", "video/mp4"},
      {"public.plain-text", "txt", "text/plain"},
      {"public.json", "json", "application/json"},
      {"com.Velto.vlim", "vli", ""},
      {"com.Velto.vlan", "vla", ""},
      {"com.Velto.palette", "vlpalette", ""},
      {"com.Velto.background", "vlbgnd", ""},
      {"com.gimp.palette", "gpl", ""},
      {"com.riff.pal", "pal", ""},
      {"com.adobe.act", "act", ""},
  };
  const auto& registry = TypeRegistry::shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto type = registry.type(c.id);
    // ASSERT returns from the whole test, so a missing type ends it rather than dereferencing an
    // empty result.
    ASSERT_TRUE(type);
    EXPECT_EQ(type->identifier, c.id);
    EXPECT_EQ(type->preferredFilenameExtension(), c.extension);
    EXPECT_EQ(type->preferredMIMEType(), c.mime);
    const auto byExtension = registry.typeForExtension(c.extension);
    ASSERT_TRUE(byExtension);
    EXPECT_EQ(byExtension->identifier, c.id);
    // `*c.mime` is the first character, zero for an empty string, so only types with a MIME type
    // are looked up by it.
    if (*c.mime) {
      EXPECT_EQ(registry.typeForMIME(c.mime)->identifier, c.id);
    }
  }
  // Abstract parents have no extension or MIME type of their own, so only their presence is
  // checked.
  for (const char* abstract : {"public.item", "public.data", "public.content", "public.folder",
                               "public.directory", "public.image", "public.movie", "public.text"}) {
    EXPECT_TRUE(registry.type(abstract)) << abstract;
  }
}

TEST(TypeRegistry, LookupsIgnoreCase) {
  const auto& registry = TypeRegistry::shared();
  EXPECT_EQ(registry.typeForExtension("VLI")->identifier, "com.Velto.vlim");
  // Non-preferred spellings such as "Jpg" and "TIF" still resolve to the types whose preferred
  // extensions are jpeg and tiff.
  EXPECT_EQ(registry.typeForExtension("Jpg")->identifier, "public.jpeg");
  EXPECT_EQ(registry.typeForExtension("TIF")->identifier, "public.tiff");
  EXPECT_EQ(registry.typeForMIME("IMAGE/PNG")->identifier, "public.png");
  EXPECT_EQ(registry.type("COM.VELTO.VLIM")->identifier, "com.Velto.vlim");
  EXPECT_TRUE(TypeRegistry::equal("com.velto.VLIM", "com.Velto.vlim"));
  // A prefix of an identifier is not equal to it, so the comparison is of whole strings.
  EXPECT_FALSE(TypeRegistry::equal("public.png", "public.pn"));
  EXPECT_FALSE(registry.typeForExtension(""));
  EXPECT_FALSE(registry.typeForExtension("nope"));
}

TEST(TypeRegistry, ConformanceIsTransitiveAndReflexive) {
  struct Case { const char* type; const char* parent; bool conforms; };
  const Case cases[] = {
      {"public.png", "public.image", true},
      {"public.png", "public.data", true},
      {"public.png", "public.item", true},
      {"com.compuserve.gif", "public.image", true},
      {"com.Velto.vlim", "public.data", true},
      {"com.Velto.vlim", "public.image", false},
      {"public.json", "public.text", true},
      {"public.plain-text", "public.image", false},
      {"public.mpeg-4", "public.movie", true},
      {"public.folder", "public.directory", true},
      {"public.png", "PUBLIC.PNG", true},
      {"org.example.unknown", "org.example.unknown", true},
      {"org.example.unknown", "public.item", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeRegistry::shared().conforms(c.type, c.parent), c.conforms) << c.type << " / " << c.parent;
  }
}

TEST(TypeRegistry, DeclareAndRemove) {
  // A registry of its own, not shared(), so removals and declarations here cannot leak into other
  // tests; it starts with the built-ins, as the next line shows.
  TypeRegistry registry;
  EXPECT_TRUE(registry.type("com.adobe.photoshop-image"));
  registry.removeForTesting("com.adobe.photoshop-image");
  EXPECT_FALSE(registry.type("com.adobe.photoshop-image"));
  // Removing a type also removes it from the extension index.
  EXPECT_FALSE(registry.typeForExtension("psd"));

  registry.declare({"org.example.frame", {"FRM"}, {}, {"public.data"}, "frame", false});
  // The extension was declared as "FRM" and is found as "frm"; conformance to public.item goes
  // through public.data.
  EXPECT_EQ(registry.typeForExtension("frm")->identifier, "org.example.frame");
  EXPECT_TRUE(registry.conforms("org.example.frame", "public.item"));

  // A declared cycle must not hang a conformance walk.
  registry.declare({"org.example.a", {}, {}, {"org.example.b"}, "", false});
  // Each of these two types now names the other as parent.
  registry.declare({"org.example.b", {}, {}, {"org.example.a"}, "", false});
  EXPECT_FALSE(registry.conforms("org.example.a", "public.image"));
}

TEST(TypeRegistry, ConcurrentDeclareAndLookup) {
  TypeRegistry registry;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      registry.declare({"org.example.t" + std::to_string(i), {"e" + std::to_string(i)}, {}, {"public.data"}, "", false});
    }
  });
  int found = 0;
  for (int i = 0; i < 200; ++i) {
    // A built-in conformance must hold on every one of the 200 reads while declarations change the
    // registry, so found must end at 200.
    if (registry.conforms("public.png", "public.image")) ++found;
    (void)registry.typeForExtension("e5");
  }
  writer.join();
  EXPECT_EQ(found, 200);
  // After join, the last declaration made by the writer is visible.
  EXPECT_TRUE(registry.typeForExtension("e199"));
}

}  // namespace
}  // namespace platform
