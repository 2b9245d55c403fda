// BlobSerializationHelper: the typed operations, their failure bookkeeping and messages, and
// blobs put together from several helpers.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hmi/blob.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/blob_stream.h"
#include "hmi/dyn_var.h"
#include "hmi/number_vars.h"
#include "hmi/result_codes.h"
#include "hmi/serializable.h"
#include "hmi/text_var.h"
#include "hmi/trace_control.h"
#include "hmi/velo_identifier_var.h"
#include "support/trace_capture.h"

using namespace Hmi;

namespace {

using KeyList = SimpleSerializable<Variable, s_NameCVariant>;

// A stream whose typed slots fail on the calls named in `failing` (counted from 1, the calls of a
// serializable on its own content not counted), doing nothing then; every other call goes to the
// real stream.
class ScriptedStream : public BlobStream {
  public:
    using BlobStream::BlobStream;

    // Step runs first: on a scripted failure the && skips the base class, so no byte is written
    // and the result is a plain false. The other overrides follow the same pattern.
    bool Write(const Variable& value) override { return Step() && BlobStream::Write(value); }
    bool Write(ISerializable* object) override {
        // The object writes its own fields through this same stream, so the base call runs inside
        // Inside, where those nested calls pass without being counted. The object as a whole
        // counts as one call.
        return Step() && Inside([&] { return BlobStream::Write(object); });
    }
    bool WriteUInt32(unsigned int value) override {
        return Step() && BlobStream::WriteUInt32(value);
    }
    bool Read(Variable& value) override { return Step() && BlobStream::Read(value); }
    bool Read(ISerializable& object) override {
        return Step() && Inside([&] { return BlobStream::Read(object); });
    }
    bool ReadUInt32(unsigned int& value) override {
        return Step() && BlobStream::ReadUInt32(value);
    }

    // Call numbers that fail, counted from 1 over reads and writes together. Empty by default,
    // which makes the stream behave like a plain BlobStream.
    std::set<int> failing;
    // Counts the failed calls too, so a test can tell from it whether a helper still touched the
    // stream after a failure.
    int calls = 0;

  private:
    // The order matters: at a depth other than 0 the || ends the test before ++calls runs, so
    // nested calls neither count nor fail. With failing = {3}, calls 1 and 2 pass, call 3 gives
    // false and call 4 would pass again.
    bool Step() { return m_depth != 0 || failing.count(++calls) == 0; }
    // Raises the depth just for the length of one base call and hands on its result. A counter
    // rather than a flag keeps the outer object's calls exempt when an object inside it has
    // finished.
    template <typename Call>
    bool Inside(Call call) {
        ++m_depth;
        const bool ok = call();
        --m_depth;
        return ok;
    }

    // 0 means that the test or the helper is calling directly; above 0, a serializable is at work
    // on its content.
    int m_depth = 0;
};

// Runs each test with trace capture in place and the serialization module at level 2, the lowest
// level at which these tests expect failure messages. Tests that look at other levels call
// SetLevel themselves and compare message counts before and after.
class SerializationHelperTest : public ::testing::Test {
  protected:
    // Runs after m_capture has been built, so the level is set while the capture is already in
    // place.
    void SetUp() override { SetLevel(2); }

    static void SetLevel(unsigned level) { Tracing::SetModuleTrace("Serialization", level, {}); }

    // The messages of the serialization engine.
    std::vector<Tracing::TraceRecord> Records() const {
        // The capture is not limited to one module, so records of other modules are dropped here;
        // otherwise the exact counts in the tests would depend on what else traces.
        std::vector<Tracing::TraceRecord> records;
        for (auto& record : m_capture.records()) {
            if (record.module == "Serialization") {
                records.push_back(std::move(record));
            }
        }
        return records;
    }
    // Goes through Records, so the texts have the same filter and order as the records. Each call
    // collects everything since the fixture was built, not just what is new.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& record : Records()) {
            texts.push_back(record.text);
        }
        return texts;
    }

    // A member, so each test starts with its own capture and sees no messages of the test before
    // it.
    Testing::TraceCapture m_capture;
};

// Two identifiers that differ after their first component, so a list that lost, doubled or swapped
// an entry does not compare equal.
DynVar Keys() {
    DynVar keys;
    keys.append(VeloIdentifierVar(1, 2, 3, 4, 5, 6));
    keys.append(VeloIdentifierVar(1, 9, 9, 9, 9, 9));
    return keys;
}

TEST_F(SerializationHelperTest, ParametersOfEveryKindRoundTrip) {
    DynVar keys = Keys();
    // The second argument makes the list read-only: it can still be written to a stream but
    // refuses to be read into. Reading lists below pass false.
    KeyList keyList(&keys, true);
    BlobSerializationHelper writer;
    // Asking whether the helper can serialize is not a parameter: the count below is 4, from the
    // four AddParameter calls.
    EXPECT_EQ(writer.CheckCanSerialize("AddParameter"), HMI_S_OK);
    EXPECT_EQ(writer.AddParameter(3u), HMI_S_OK);
    EXPECT_EQ(writer.AddParameter(TextVar("key")), HMI_S_OK);
    EXPECT_EQ(writer.AddParameter(&keyList), HMI_S_OK);
    EXPECT_EQ(writer.AddParameter(UIntegerVar(0xFFFFFFFFu)), HMI_S_OK);
    EXPECT_EQ(writer.GetParameterCount(), 4u);
    BlobVar blob;
    ASSERT_EQ(writer.GetCBlob(blob), HMI_S_OK);
    // The blob is exactly what the stream holds, with no header or trailer added by the helper.
    // Joining blobs end to end depends on this.
    EXPECT_EQ(blob.blob().bytes(), writer.Stream().Written());

    BlobSerializationHelper reader(blob);
    EXPECT_EQ(reader.CheckCanDeserialize("GetParameter"), HMI_S_OK);
    unsigned int count = 0;
    TextVar key;
    DynVar readKeys;
    KeyList readKeyList(&readKeys, false);
    UIntegerVar last;
    // Parameters carry no names, so they must be read in the order in which they were written,
    // each into a matching kind.
    EXPECT_EQ(reader.GetParameter(count, true), HMI_S_OK);
    EXPECT_EQ(reader.GetParameter(key, true), HMI_S_OK);
    EXPECT_EQ(reader.GetParameter(readKeyList, true), HMI_S_OK);
    EXPECT_EQ(reader.GetParameter(last, true), HMI_S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(key.text(), CharString("key"));
    EXPECT_TRUE(readKeys == keys);
    EXPECT_EQ(last.value(), 0xFFFFFFFFu);
    EXPECT_EQ(reader.GetParameterCount(), 4u);
    EXPECT_EQ(reader.GetErrorCode(), HMI_S_OK);
    // 0 stands for no failure, which works because parameters are numbered from 1.
    EXPECT_EQ(reader.GetFailedParameter(), 0u);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SerializationHelperTest, TakeCBlobHandsOverWhatGetCBlobCopies) {
    DynVar keys = Keys();
    KeyList keyList(&keys, true);
    BlobSerializationHelper writer;
    ASSERT_EQ(writer.AddParameter(&keyList), HMI_S_OK);
    ASSERT_EQ(writer.AddParameter(TextVar("after the keys")), HMI_S_OK);
    BlobVar copied;
    ASSERT_EQ(writer.GetCBlob(copied), HMI_S_OK);
    // The address has to be noted before TakeCBlob, since the stream is empty afterwards. GetCBlob
    // above left the stream's bytes in place, so they can still be taken here.
    const std::uint8_t* written = writer.Stream().Written().data();

    BlobVar taken;
    ASSERT_EQ(writer.TakeCBlob(taken), HMI_S_OK);
    EXPECT_TRUE(taken == copied);
    EXPECT_EQ(taken.data(), written);  // the same bytes, not a copy of them
    EXPECT_TRUE(writer.Stream().Written().empty());

    // A reading helper has nothing to hand over.
    BlobSerializationHelper reader(copied);
    BlobVar none;
    EXPECT_EQ(reader.TakeCBlob(none), HMI_E_WRONG_STATE);
    EXPECT_FALSE(none.isTrue());
}

// Which parameter fails, at which level: the first failure is kept, nothing is written after it,
// and its message appears once when the level is 2 or more.
TEST_F(SerializationHelperTest, AFailedAddParameterIsKeptAndStopsWriting) {
    // Four levels by four failing positions. Levels 0 and 1 must stay silent, 2 and 7 must give
    // one message each, and the returned codes and written bytes must not depend on the level.
    for (unsigned level : {0u, 1u, 2u, 7u}) {
        for (int failing = 1; failing <= 4; ++failing) {
            SCOPED_TRACE("level " + std::to_string(level) + ", failing " + std::to_string(failing));
            SetLevel(level);
            // The capture keeps the messages of earlier rounds, so each round compares with the
            // count at its start.
            const std::size_t messagesBefore = Messages().size();
            DynVar keys = Keys();
            KeyList keyList(&keys, true);
            ScriptedStream stream;
            stream.failing = {failing};
            BlobSerializationHelper helper;
            helper.UseStream(&stream);
            ASSERT_EQ(&helper.Stream(), &stream);
            BlobStream expected;  // what the parameters before the failing one write
            // A braced list is evaluated from left to right, so the four calls run in this order.
            // With failing = 3, the first two return HMI_S_OK, the third fails in the stream, and
            // the fourth returns the kept HMI_E_PARAMETER.
            const unsigned int results[] = {
                helper.AddParameter(11u),
                helper.AddParameter(TextVar("text")),
                helper.AddParameter(&keyList),
                helper.AddParameter(22u),
            };
            for (int i = 1; i <= 4; ++i) {
                EXPECT_EQ(results[i - 1], i < failing ? HMI_S_OK : HMI_E_PARAMETER) << i;
            }
            // Rebuilds what should have been written. failing is at most 4, so i reaches 3 at the
            // latest and the fourth parameter needs no case.
            for (int i = 1; i < failing; ++i) {
                switch (i) {
                    case 1:
                        expected.WriteUInt32(11u);
                        break;
                    case 2:
                        expected.Write(TextVar("text"));
                        break;
                    case 3:
                        expected.Write(&keyList);
                        break;
                    default:
                        break;
                }
            }
            // Parameters after the failing one never reach the stream: with failing = 2, calls
            // stays 2 although four parameters were added.
            EXPECT_EQ(stream.calls, failing);
            EXPECT_EQ(stream.Written(), expected.Written());
            EXPECT_EQ(helper.GetErrorCode(), HMI_E_PARAMETER);
            EXPECT_EQ(helper.GetFailedParameter(), static_cast<std::uint32_t>(failing));
            // The parameters that were not written are still counted, so the number of a failure
            // matches the position of the call in the caller's code.
            EXPECT_EQ(helper.GetParameterCount(), 4u);

            const auto records = Records();
            if (level >= 2) {
                ASSERT_EQ(records.size(), messagesBefore + 1);
                const auto& record = records.back();
                EXPECT_EQ(record.text, "Failure AddParameter[" + std::to_string(failing) + "]");
                // The format is kept beside the finished text: %1 is the helper's name, empty
                // here, and %2 the number of the parameter.
                EXPECT_EQ(record.format, "%1Failure AddParameter[%2]");
                EXPECT_EQ(record.mask, 2u);
                EXPECT_EQ(record.subsystem, "VeloBase");
                EXPECT_EQ(record.parameters,
                          (std::vector<std::string>{"", std::to_string(failing)}));
            } else {
                EXPECT_EQ(records.size(), messagesBefore);
            }
            // A null pointer detaches the scripted stream, and the helper goes back to another
            // one.
            helper.UseStream(nullptr);
            EXPECT_NE(&helper.Stream(), &stream);
        }
    }
}

TEST_F(SerializationHelperTest, TheMessageStartsWithTheHelpersName) {
    ScriptedStream stream;
    stream.failing = {1};
    BlobSerializationHelper helper("Hdr");
    EXPECT_EQ(helper.GetName(), CharString("Hdr"));
    helper.UseStream(&stream);
    EXPECT_EQ(helper.AddParameter(1u), HMI_E_PARAMETER);
    // The name is put straight in front of the text with no separator; a caller who wants one has
    // to include it in the name.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"HdrFailure AddParameter[1]"}));
}

TEST_F(SerializationHelperTest, GetParameterReadsOnAfterAFailureAndKeepsTheFirst) {
    BlobSerializationHelper writer;
    ASSERT_EQ(writer.AddParameter(5u), HMI_S_OK);
    ASSERT_EQ(writer.AddParameter(TextVar("a")), HMI_S_OK);
    ASSERT_EQ(writer.AddParameter(7u), HMI_S_OK);
    BlobVar blob;
    ASSERT_EQ(writer.GetCBlob(blob), HMI_S_OK);

    BlobSerializationHelper reader(blob);
    TextVar text("unchanged");
    unsigned int number = 0;
    // A read of the wrong kind consumes nothing, so the 5 is still next and the following call
    // gets it. The six calls go: text fails, 5, number fails, "a", 7, number fails.
    EXPECT_EQ(reader.GetParameter(text, true), HMI_E_PARAMETER);  // a number is next
    EXPECT_EQ(text.text(), CharString("unchanged"));
    EXPECT_EQ(reader.GetFailedParameter(), 1u);
    // The returned code tells that something has failed on this helper, not that this read did.
    // Here the value arrives although the result is an error.
    EXPECT_EQ(reader.GetParameter(number, true), HMI_E_PARAMETER);  // read, code kept
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(reader.GetParameter(number, true), HMI_E_PARAMETER);  // a text is next
    EXPECT_EQ(reader.GetParameter(text, true), HMI_E_PARAMETER);
    EXPECT_EQ(text.text(), CharString("a"));
    EXPECT_EQ(reader.GetParameter(number, true), HMI_E_PARAMETER);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(reader.GetParameter(number, true), HMI_E_PARAMETER);  // nothing left
    EXPECT_EQ(reader.GetFailedParameter(), 1u);
    // Successful and failed reads count alike: three of each.
    EXPECT_EQ(reader.GetParameterCount(), 6u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Failure GetParameter[1]"}));
}

TEST_F(SerializationHelperTest, GetParameterReportsOnlyWhenAskedAndAtLevelTwo) {
    struct Case {
        unsigned level;
        bool report;
        bool message;
    } cases[] = {
        {2, true, true}, {7, true, true}, {2, false, false}, {1, true, false}, {0, true, false}};
    // A helper built from an empty blob is still a reading one, so the failure is that of a
    // parameter and not a wrong state.
    const BlobVar empty;
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + (c.report ? ", report" : ", silent"));
        SetLevel(c.level);
        const std::size_t before = Messages().size();
        BlobSerializationHelper reader(empty);
        unsigned int number = 0;
        EXPECT_EQ(reader.GetParameter(number, c.report), HMI_E_PARAMETER);  // nothing to read
        EXPECT_EQ(reader.GetFailedParameter(), 1u);
        // The message needs both the request to report and a level of 2 or more; dropping either
        // one silences it while code and number are kept as before.
        EXPECT_EQ(Messages().size(), before + (c.message ? 1u : 0u));
        // A later failure keeps the first and writes nothing, even when asked to report.
        EXPECT_EQ(reader.GetParameter(number, true), HMI_E_PARAMETER);
        EXPECT_EQ(reader.GetFailedParameter(), 1u);
        EXPECT_EQ(Messages().size(), before + (c.message ? 1u : 0u));
        if (c.message) {
            EXPECT_EQ(Messages().back(), "Failure GetParameter[1]");
        }
    }
}

TEST_F(SerializationHelperTest, AReadingHelperWritesNothingAndAWritingHelperReadsNothing) {
    BlobSerializationHelper writer;
    ASSERT_EQ(writer.AddParameter(1u), HMI_S_OK);
    BlobVar blob;
    ASSERT_EQ(writer.GetCBlob(blob), HMI_S_OK);

    BlobSerializationHelper reader(blob);
    EXPECT_EQ(reader.AddParameter(2u), HMI_E_WRONG_STATE);
    EXPECT_EQ(reader.AddParameter(TextVar("x")), HMI_E_WRONG_STATE);
    EXPECT_EQ(reader.AppendSerializedBlob(blob), HMI_E_WRONG_STATE);
    BlobVar out(blob);
    EXPECT_EQ(reader.GetCBlob(out), HMI_E_WRONG_STATE);
    EXPECT_TRUE(out == blob);
    // Calls in the wrong direction are not parameters: two AddParameter calls on a reader leave
    // the count at 0. The writing helper below shows the counterpart, where a call in the right
    // direction counts even with an error kept.
    EXPECT_EQ(reader.GetParameterCount(), 0u);
    EXPECT_EQ(reader.GetErrorCode(), HMI_E_WRONG_STATE);
    unsigned int number = 0;
    EXPECT_EQ(reader.GetParameter(number, true), HMI_E_WRONG_STATE);  // read; the code stays
    EXPECT_EQ(number, 1u);

    BlobSerializationHelper other;
    EXPECT_EQ(other.GetParameter(number, true), HMI_E_WRONG_STATE);
    EXPECT_EQ(other.GetParameterCount(), 0u);
    EXPECT_EQ(other.AddParameter(3u), HMI_E_WRONG_STATE);  // counted, not written
    EXPECT_EQ(other.GetParameterCount(), 1u);
    EXPECT_TRUE(other.Stream().Written().empty());
}

TEST_F(SerializationHelperTest, AWrongStateKeepsAnEarlierParameterFailure) {
    ScriptedStream stream;
    stream.failing = {1};
    BlobSerializationHelper writer;
    writer.UseStream(&stream);
    // The first error wins across kinds too: the later wrong-state calls report this parameter
    // failure instead of their own.
    ASSERT_EQ(writer.AddParameter(1u), HMI_E_PARAMETER);
    unsigned int number = 0;
    EXPECT_EQ(writer.CheckCanDeserialize("GetParameter"), HMI_E_PARAMETER);
    EXPECT_EQ(writer.GetParameter(number, true), HMI_E_PARAMETER);
    EXPECT_EQ(writer.GetErrorCode(), HMI_E_PARAMETER);
    EXPECT_EQ(writer.GetFailedParameter(), 1u);
}

// A serializable whose reader refuses, as the stream passes it on: a failed parameter.
TEST_F(SerializationHelperTest, AReadOnlyKeyListIsRefusedAndCanBeReadAgain) {
    DynVar keys = Keys();
    KeyList keyList(&keys, true);
    BlobSerializationHelper writer;
    ASSERT_EQ(writer.AddParameter(&keyList), HMI_S_OK);
    BlobVar blob;
    ASSERT_EQ(writer.GetCBlob(blob), HMI_S_OK);

    BlobSerializationHelper reader(blob);
    DynVar target;
    KeyList readOnly(&target, true);
    // The refusal leaves the list unread in the stream, which is why the writable list further
    // down can still take it.
    EXPECT_EQ(reader.GetParameter(readOnly, true), HMI_E_PARAMETER);
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(reader.GetFailedParameter(), 1u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Failure GetParameter[1]"}));
    KeyList writable(&target, false);
    EXPECT_EQ(reader.GetParameter(writable, true), HMI_E_PARAMETER);  // read, code kept
    EXPECT_TRUE(target == keys);
}

TEST_F(SerializationHelperTest, ABlobOfOneHelperJoinsTheParametersOfAnother) {
    BlobSerializationHelper callParameters;
    ASSERT_EQ(callParameters.AddParameter(17u), HMI_S_OK);
    ASSERT_EQ(callParameters.AddParameter(TextVar("view")), HMI_S_OK);
    BlobVar parameters;
    ASSERT_EQ(callParameters.GetCBlob(parameters), HMI_S_OK);

    DynVar keys = Keys();
    KeyList keyList(&keys, true);
    BlobSerializationHelper sent;
    ASSERT_EQ(sent.AddParameter(&keyList), HMI_S_OK);
    // Marks where the appended blob must begin; it has to be measured before the append.
    const std::size_t keysSize = sent.Stream().Written().size();
    ASSERT_EQ(sent.AppendSerializedBlob(parameters), HMI_S_OK);
    // An empty blob is a valid thing to append: it succeeds and adds no bytes, as the size check
    // below shows.
    ASSERT_EQ(sent.AppendSerializedBlob(BlobVar()), HMI_S_OK);
    BlobVar blob;
    ASSERT_EQ(sent.GetCBlob(blob), HMI_S_OK);
    ASSERT_EQ(blob.size(), keysSize + parameters.size());
    EXPECT_TRUE(std::equal(parameters.data(), parameters.data() + parameters.size(),
                           blob.data() + keysSize));

    BlobSerializationHelper reader(blob);
    DynVar readKeys;
    KeyList readKeyList(&readKeys, false);
    unsigned int number = 0;
    TextVar text;
    // The reader sees one run of parameters and no seam: the list of the second helper first, then
    // the number and the text of the first.
    EXPECT_EQ(reader.GetParameter(readKeyList, true), HMI_S_OK);
    EXPECT_EQ(reader.GetParameter(number, true), HMI_S_OK);
    EXPECT_EQ(reader.GetParameter(text, true), HMI_S_OK);
    EXPECT_TRUE(readKeys == keys);
    EXPECT_EQ(number, 17u);
    EXPECT_EQ(text.text(), CharString("view"));
    EXPECT_EQ(reader.Stream().Remaining(), 0u);

    // Once a parameter has failed, nothing more is appended.
    ScriptedStream failing;
    failing.failing = {1};
    BlobSerializationHelper broken;
    broken.UseStream(&failing);
    ASSERT_EQ(broken.AddParameter(1u), HMI_E_PARAMETER);
    EXPECT_EQ(broken.AppendSerializedBlob(parameters), HMI_E_PARAMETER);
    EXPECT_TRUE(failing.Written().empty());
}

TEST_F(SerializationHelperTest, AnEmptyHelperGivesAnEmptyBlob) {
    BlobSerializationHelper writer;
    // Starts with one byte in it, so that the result shows GetCBlob replacing the old content even
    // when there is nothing to put in its place.
    BlobVar out(BlobVar("\x01", 1));
    EXPECT_EQ(writer.GetCBlob(out), HMI_S_OK);
    EXPECT_FALSE(out.isTrue());
}

TEST(SerializationTraceEngine, OneEngineOfTheSerializationModuleForAllThreads) {
    Testing::TraceCapture capture;  // puts the settings back afterwards
    std::vector<const Tracing::TraceEngine*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value because the loop changes it while the threads run; each thread
        // writes to its own slot, so no lock is needed.
        threads.emplace_back([&seen, i] { seen[i] = &SerializationTrace::Engine(); });
    }
    // All threads must have finished before their slots are read.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto* engine : seen) {
        EXPECT_EQ(engine, &SerializationTrace::Engine());
    }
    const Tracing::TraceEngine& engine = SerializationTrace::Engine();
    EXPECT_NE(engine.m_handle, nullptr);
    Tracing::SetModuleTrace("Serialization", 3, {});
    // The level is compared in the low three bits of Level(). The same engine reference shows both
    // changes, so a caller may hold on to it while settings change.
    EXPECT_EQ(engine.Level() & 7u, 3u);
    Tracing::SetModuleTrace("Serialization", 1, {});
    EXPECT_EQ(engine.Level() & 7u, 1u);
}

}  // namespace
