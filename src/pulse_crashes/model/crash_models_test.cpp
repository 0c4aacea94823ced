// Threads, frames, binaries and exception models: validity, equality, the stack-line splitter,
// the exception-model constructors and the current thread's call-stack lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pulse_crashes/model/crash_models.h"
#include "pulse_crashes/model/crash_test_support.h"
#include "pulse_crashes/testing/crashes_fixture.h"
#include "pulse_crashes/util/call_stack.h"

namespace tlm {

// Outside the anonymous namespace so the test binary exports it and dladdr can name it.
std::vector<std::string> namedStackLines;
// noinline gives this function its own frame, so its symbol is the first captured line. The result
// goes to a global that the test reads after the call.
__attribute__((noinline)) void namedStackFunctionForTest() {
  namedStackLines = currentCallStackSymbols();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

namespace {

using testing::binaryAt;
using testing::exceptionWith;
using testing::frameAt;
using testing::threadWith;

class CrashModelsTest : public testing::CrashesFixture {
 protected:
  // Clears the captured log, runs isValid, and passes only when validation fails and the exact
  // verbose message for this class and field was logged. A failure naming some other field does
  // not count.
  bool invalidNaming(const Model& model, const std::string& className, const std::string& field) {
    clearLogged();
    const bool valid = model.isValid();
    return !valid && logged(LogLevel::Verbose, className + ": \"" + field + "\" is not valid.");
  }
};

TEST_F(CrashModelsTest, ValidityNamesTheFirstMissingField) {
  // A default Thread starts with an empty frame list, which fails on frames once an id is set.
  Thread noFrames;
  noFrames.threadId = 1;
  EXPECT_TRUE(invalidNaming(noFrames, "TLMThread", "frames"));
  Thread noId = *threadWith(1, 1);
  // Removing the id from a thread that has a frame makes threadId the first missing field.
  noId.threadId.reset();
  EXPECT_TRUE(invalidNaming(noId, "TLMThread", "threadId"));
  // A name is not required: an id of zero and one frame are enough.
  Thread oneFrameNoName;
  oneFrameNoName.threadId = 0;
  oneFrameNoName.frames->push_back(frameAt(0));
  EXPECT_TRUE(oneFrameNoName.isValid());

  // Pointers to members let one loop clear each required string field in turn on a fresh binary.
  const std::vector<std::pair<std::string, std::optional<std::string> Binary::*>> binaryFields = {
      {"binaryId", &Binary::binaryId}, {"startAddress", &Binary::startAddress}, {"endAddress", &Binary::endAddress},
      {"name", &Binary::name}, {"path", &Binary::path}};
  for (const auto& [field, member] : binaryFields) {
    auto binary = binaryAt(0);
    (*binary).*member = std::nullopt;
    EXPECT_TRUE(invalidNaming(*binary, "TLMBinary", field)) << field;
  }
  EXPECT_TRUE(binaryAt(0)->isValid());

  auto noType = exceptionWith(1);
  noType->type.reset();
  EXPECT_TRUE(invalidNaming(*noType, "TLMExceptionModel", "type"));
  // exceptionWith(0) holds a present but empty list, and empty still counts as missing.
  EXPECT_TRUE(invalidNaming(*exceptionWith(0), "TLMExceptionModel", "frames"));
  EXPECT_TRUE(exceptionWith(1)->isValid());
}

TEST_F(CrashModelsTest, EqualityComparesFramesElementByElement) {
  auto a = threadWith(1, 3);
  auto b = threadWith(1, 3);
  EXPECT_TRUE(a->isEqual(*b));
  // Copying frame 1 and changing only its code is enough to make the two threads unequal.
  auto changed = std::make_shared<StackFrame>(*frameAt(1));
  changed->code = "0x400000 + 17";
  (*b->frames)[1] = changed;
  EXPECT_FALSE(a->isEqual(*b));
  // Absent on both sides is equal; absent on one side is not.
  Thread restoredNone;
  restoredNone.frames.reset();
  Thread alsoNone;
  alsoNone.frames.reset();
  EXPECT_TRUE(restoredNone.isEqual(alsoNone));
  // A default Thread holds an empty list, which does not equal an absent one.
  EXPECT_FALSE(restoredNone.isEqual(Thread{}));
  // Objects of different classes compare unequal.
  EXPECT_FALSE(frameAt(0)->isEqual(*binaryAt(0)));
}

TEST_F(CrashModelsTest, DescriptionIsCompactJson) {
  auto thread = threadWith(7, 1);
  EXPECT_EQ(nlohmann::json::parse(thread->description()), nlohmann::json::parse(dumpJson(thread->serializeToDictionary())));
  EXPECT_EQ(thread->description().find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(binaryAt(2)->description())["name"], "lib2.so");
}

TEST_F(CrashModelsTest, LoadStackTraceSplitsTheDocumentedLayout) {
  const auto frames = ExceptionModel::loadStackTrace({
      "4   SomeKit                             0x1f00 -[UIApplication sendAction:to:from:forEvent:] + 96",
      "3   SomeKit  0x1f00 main + 4",  // five pieces: no frame
      "",
  });
  // The five-piece line and the empty line are skipped, which leaves exactly one frame.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->fileName, "SomeKit");
  EXPECT_EQ(frames[0]->address, "0x1f00");
  EXPECT_EQ(frames[0]->className_, "UIApplication");
  EXPECT_EQ(frames[0]->methodName, "sendAction:to:from:forEvent:");
  // The splitter never sets code or lineNumber.
  EXPECT_FALSE(frames[0]->code);
  EXPECT_FALSE(frames[0]->lineNumber);
}

TEST_F(CrashModelsTest, CurrentCallStackLinesNameTheTestBinaryAndTheFunction) {
  namedStackFunctionForTest();
  const auto lines = namedStackLines;
  ASSERT_FALSE(lines.empty());
  const std::string& first = lines[0];
  // Each line starts with the index padded to a column, then the image name, a zero-padded
  // address, and the symbol with its offset.
  EXPECT_EQ(first.rfind("0   pulse_crashes_tests", 0), 0u) << first;
  EXPECT_NE(first.find(" tlm::namedStackFunctionForTest() + "), std::string::npos) << first;
  EXPECT_NE(first.find(" 0x0000"), std::string::npos) << first;
  // The splitter sees five pieces (index, image, address, "tlm::namedStackFunctionForTest()" and
  // the offset): a plain function symbol gives no frame.
  EXPECT_TRUE(ExceptionModel::loadStackTrace({first}).empty());
  // A name with a dot in it shifts the pieces: "libc.so.6" splits into three.
  const auto shifted = ExceptionModel::loadStackTrace({"1   libc.so.6                           0x00007f0000001000 abort + 12"});
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(shifted[0]->fileName, "libc");
  EXPECT_EQ(shifted[0]->address, "so");
  EXPECT_EQ(shifted[0]->className_, "6");
  EXPECT_EQ(shifted[0]->methodName, "0x00007f0000001000");
}

TEST_F(CrashModelsTest, ExceptionModelFromAnError) {
  // With an empty description and no underlying error there is no message, yet stackTrace is
  // filled from the current stack and described as a list starting with "(\n".
  auto bare = ExceptionModel::createWithError(platform::Error{"com.velto.test", 7, "", nullptr});
  EXPECT_EQ(bare->type, "com.velto.test");
  EXPECT_FALSE(bare->message);
  ASSERT_TRUE(bare->stackTrace);
  EXPECT_EQ(bare->stackTrace->rfind("(\n", 0), 0u);

  // An empty domain gives no type, even when a description is present.
  auto noDomain = ExceptionModel::createWithError(platform::Error{"", 7, "broken", nullptr});
  EXPECT_FALSE(noDomain->type);
  EXPECT_TRUE(invalidNaming(*noDomain, "TLMExceptionModel", "type"));

  platform::Error error{"com.velto.test", 7, "broken", nullptr};
  error.underlying = std::make_shared<platform::Error>(platform::Error{"posix", 2, "No such file", nullptr});
  auto full = ExceptionModel::createWithError(error);
  // The keys come out sorted, each indented by four spaces, with quoted values ending in ";".
  EXPECT_EQ(full->message, "{\n    description = \"broken\";\n    underlyingError = \"posix 2: No such file\";\n}");
}

TEST_F(CrashModelsTest, ExceptionModelFromALanguageExceptionAndFromLines) {
  auto model = ExceptionModel::createWithException(platform::LanguageException("NSRangeException", "out of range"));
  EXPECT_EQ(model->type, "NSRangeException");
  EXPECT_EQ(model->message, "out of range");
  EXPECT_FALSE(model->stackTrace);
  // frames is present even though no stackTrace text is kept.
  EXPECT_TRUE(model->frames);

  const std::vector<std::string> lines = {"4   SomeKit  0x1f00 -[UIApplication sendAction:] + 96", "5   Foo \"q\""};
  auto fromLines = ExceptionModel::create("type", "message", lines);
  // describeList quotes each line and escapes its inner quotes. Only the first line splits into
  // six pieces, because the second gives just 5, Foo and the quoted q.
  EXPECT_EQ(fromLines->stackTrace, "(\n    \"4   SomeKit  0x1f00 -[UIApplication sendAction:] + 96\",\n    \"5   Foo \\\"q\\\"\"\n)");
  ASSERT_EQ(fromLines->frames->size(), 1u);
  EXPECT_EQ((*fromLines->frames)[0]->methodName, "sendAction:");
}

}  // namespace
}  // namespace tlm
