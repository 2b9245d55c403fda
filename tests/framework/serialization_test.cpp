// BlobStream: the encoding of every value kind and slot, wrong-type and truncated reads, crafted
// counts, and the content window of a serializable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hmi/blob.h"
#include "hmi/blob_stream.h"
#include "hmi/dyn_var.h"
#include "hmi/number_vars.h"
#include "hmi/serializable.h"
#include "hmi/text_var.h"
#include "hmi/time_var.h"
#include "hmi/uuid.h"
#include "hmi/velo_identifier_var.h"
#include "serialization_allocation_probe.h"

using namespace Hmi;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A copy of the bytes in a heap block of exactly their size, so that the address sanitizer
// reports a read of even one byte past the end.
class ExactBuffer {
  public:
    // Copies the first size bytes, which lets a test cut a blob short. size must not exceed
    // bytes.size(), or the copy reads past the source.
    explicit ExactBuffer(const Bytes& bytes, std::size_t size)
        : m_size(size), m_data(new std::uint8_t[size]) {
        // An empty vector may give a null data(), which memcpy must not be handed even for a
        // length of zero. The array of length zero still has a non-null address.
        if (size != 0) {
            std::memcpy(m_data.get(), bytes.data(), size);
        }
    }
    explicit ExactBuffer(const Bytes& bytes) : ExactBuffer(bytes, bytes.size()) {}

    // Each call gives a new stream at the first byte, so one buffer can be read several times.
    // Keep the buffer alive while its readers are in use: they are given its bare address.
    BlobStream Reader() const { return BlobStream(m_data.get(), m_size); }

  private:
    std::size_t m_size;
    std::unique_ptr<std::uint8_t[]> m_data;
};

// Gives 7, 138, 13 (269 - 256) and so on. The factor is odd, so the values repeat after 256 bytes
// and not sooner, and content that is shifted by a few bytes does not match.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return bytes;
}

// Lists within lists that hold all eight kinds of value, down to an empty list inside the
// innermost one. 4000000000 does not fit a signed 32-bit integer, so a mix-up of the two integer
// kinds would show.
DynVar NestedList() {
    DynVar inner;
    inner.append(BlobVar(Pattern(3).data(), 3));
    inner.append(DynVar());
    DynVar middle;
    middle.append(inner);
    middle.append(TextVar("deep"));
    DynVar outer;
    outer.append(IntegerVar(-5));
    outer.append(middle);
    outer.append(VeloIdentifierVar(2, 0, 0, 0, 0, 9));
    outer.append(UuidVar("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0"));
    outer.append(TimeVar(-1));
    outer.append(UIntegerVar(4000000000u));
    return outer;
}

// Nested lists, `levels` of them counting the outermost.
DynVar ListChain(int levels) {
    // The innermost list is empty. For levels = 3 the loop runs twice and wraps it two times; for
    // 1 or less it does not run and the result is a single empty list.
    DynVar list;
    for (int i = 1; i < levels; ++i) {
        DynVar outer;
        outer.append(list);
        // The list has been appended to outer before outer takes its place, so each round adds
        // exactly one level around the outside.
        list = std::move(outer);
    }
    return list;
}

// Values at the edges of each kind: smallest and largest numbers, empty and long contents, and
// lists from empty to the deepest nesting that may be written. The round-trip and minimum-size
// tests both run over them, so a value added here is covered by both.
std::vector<std::unique_ptr<Variable>> SampleValues() {
    std::vector<std::unique_ptr<Variable>> values;
    values.push_back(std::make_unique<IntegerVar>(0));
    values.push_back(std::make_unique<IntegerVar>(std::numeric_limits<std::int32_t>::min()));
    values.push_back(std::make_unique<IntegerVar>(std::numeric_limits<std::int32_t>::max()));
    values.push_back(std::make_unique<UIntegerVar>(0u));
    values.push_back(std::make_unique<UIntegerVar>(std::numeric_limits<std::uint32_t>::max()));
    values.push_back(std::make_unique<TextVar>(""));
    values.push_back(std::make_unique<TextVar>("Plant/Area 1"));
    // The length is given because a text taken as a C string would end at the zero byte, after
    // "a".
    values.push_back(std::make_unique<TextVar>(CharString("a\0b", 3)));
    // The length 100000 needs three varint bytes, since two of them hold at most 16383.
    values.push_back(std::make_unique<TextVar>(CharString(std::string(100000, 't').c_str())));
    values.push_back(std::make_unique<UuidVar>());
    values.push_back(std::make_unique<UuidVar>(Uuid::createUuid()));
    values.push_back(std::make_unique<TimeVar>(0));
    values.push_back(std::make_unique<TimeVar>(std::numeric_limits<std::int64_t>::min()));
    values.push_back(std::make_unique<TimeVar>(std::numeric_limits<std::int64_t>::max()));
    values.push_back(std::make_unique<BlobVar>());
    const Bytes big = Pattern(1 << 20);
    values.push_back(std::make_unique<BlobVar>(big.data(), big.size()));
    values.push_back(std::make_unique<DynVar>());
    values.push_back(std::make_unique<DynVar>(NestedList()));
    // 64 levels are the limit, so this list must pass; the test on nesting shows that 65 are
    // refused.
    values.push_back(std::make_unique<DynVar>(ListChain(64)));
    values.push_back(std::make_unique<VeloIdentifierVar>());
    // Mixes zero, the top bit alone and the largest value, so that components swapped with each
    // other or treated as signed numbers would not compare equal.
    values.push_back(
        std::make_unique<VeloIdentifierVar>(0xFFFFFFFFu, 0u, 1u, 0x80000000u, 0x12345678u, 7u));
    return values;
}

// All values go into one stream before the first is read. A value that took one byte too many or
// too few would throw off the ones after it, not just itself.
TEST(BlobStreamVariables, EveryKindRoundTripsInOneStream) {
    const auto values = SampleValues();
    BlobStream writer;
    for (const auto& value : values) {
        ASSERT_TRUE(writer.Write(*value)) << value->toString().c_str();
    }
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    for (const auto& value : values) {
        // A new target of the same kind that holds its default value, so equality can come from
        // the read alone.
        auto target = MakeVariable(value->type());
        ASSERT_TRUE(reader.Read(*target)) << value->toString().c_str();
        EXPECT_TRUE(*target == *value)
            << target->toString().c_str() << " vs " << value->toString().c_str();
    }
    // Together the reads must use up exactly what the writes produced.
    EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(BlobStreamVariables, ReadingReplacesTheTargetsValue) {
    BlobStream writer;
    ASSERT_TRUE(writer.Write(TextVar("new")));
    ASSERT_TRUE(writer.Write(NestedList()));
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    TextVar text(std::string(50, 'o').c_str());  // a heap text to be replaced by a short one
    DynVar list;
    // The list starts with one element, so a read that appended to it instead of replacing its
    // content would fail the comparison.
    list.append(IntegerVar(1));
    ASSERT_TRUE(reader.Read(text));
    ASSERT_TRUE(reader.Read(list));
    EXPECT_EQ(text.text(), CharString("new"));
    EXPECT_TRUE(list == NestedList());
}

// The layout is the documented one: little-endian, a tag byte, varint lengths.
TEST(BlobStreamVariables, EncodingIsTheDocumentedLayout) {
    // Fixed bytes rather than a round trip: a change made to writer and reader alike would pass
    // every round trip and still break blobs written earlier. The same number has a different tag
    // as a value (0x02) and as a slot (0x17).
    struct Case {
        const char* name;
        std::function<bool(BlobStream&)> write;
        Bytes expected;
    } cases[] = {
        {"Integer",
         [](BlobStream& s) { return s.Write(IntegerVar(0x01020304)); },
         {0x01, 0x04, 0x03, 0x02, 0x01}},
        {"UInteger",
         [](BlobStream& s) { return s.Write(UIntegerVar(0xAABBCCDDu)); },
         {0x02, 0xDD, 0xCC, 0xBB, 0xAA}},
        {"Text", [](BlobStream& s) { return s.Write(TextVar("ab")); }, {0x03, 0x02, 'a', 'b'}},
        {"Time",
         [](BlobStream& s) { return s.Write(TimeVar(-2)); },
         {0x05, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"Dyn",
         [](BlobStream& s) {
             // The element keeps its own tag inside the list: 0x07 for the list, 0x01 for one
             // element, then 0x02 with the four bytes of the number 1.
             DynVar list;
             list.append(UIntegerVar(1));
             return s.Write(list);
         },
         {0x07, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00}},
        {"VeloIdentifier",
         [](BlobStream& s) { return s.Write(VeloIdentifierVar(1, 2, 3, 4, 5, 6)); },
         {0x08, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}},
        {"UInt32 slot",
         [](BlobStream& s) { return s.WriteUInt32(0x11223344u); },
         {0x17, 0x44, 0x33, 0x22, 0x11}},
        {"Null slot", [](BlobStream& s) { return s.WriteNull(); }, {0x10}},
    };
    for (const auto& c : cases) {
        BlobStream writer;
        ASSERT_TRUE(c.write(writer)) << c.name;
        EXPECT_EQ(writer.Written(), c.expected) << c.name;
    }
    // A length of 300 takes two varint bytes.
    BlobStream writer;
    ASSERT_TRUE(writer.Write(BlobVar(Pattern(300).data(), 300)));
    // One tag byte, two length bytes and 300 bytes of content. 300 is 2 * 128 + 44, so the low
    // seven bits 0x2C come first with the continue bit set, 0xAC, followed by 0x02.
    ASSERT_EQ(writer.Written().size(), 303u);
    EXPECT_EQ(writer.Written()[1], 0xAC);
    EXPECT_EQ(writer.Written()[2], 0x02);
}

// Checks the minimum from both sides: no sample may be smaller, and the default value of each kind
// must reach it exactly. A minimum that is too high would make a reader refuse valid lists; one
// that is too low would let it accept counts that cannot fit.
TEST(BlobStreamVariables, MinimumSizesAreTheSmallestEncodings) {
    const auto values = SampleValues();
    for (const auto& value : values) {
        BlobStream writer;
        ASSERT_TRUE(writer.Write(*value));
        // Holds for the large samples as well, so it guards the lower bound without proving that
        // any value reaches it.
        EXPECT_GE(writer.Written().size(), BlobStream::MinEncodedSize(value->type()))
            << value->toString().c_str();
    }
    struct Smallest {
        VariableType type;
        std::unique_ptr<Variable> value;
    };
    // Default values: zero numbers and empty contents. An empty text, for example, takes two
    // bytes, its tag and a length of 0.
    Smallest smallest[] = {
        {VariableType::Integer, std::make_unique<IntegerVar>()},
        {VariableType::UInteger, std::make_unique<UIntegerVar>()},
        {VariableType::Text, std::make_unique<TextVar>()},
        {VariableType::Uuid, std::make_unique<UuidVar>()},
        {VariableType::Time, std::make_unique<TimeVar>()},
        {VariableType::Blob, std::make_unique<BlobVar>()},
        {VariableType::Dyn, std::make_unique<DynVar>()},
        {VariableType::VeloIdentifier, std::make_unique<VeloIdentifierVar>()},
    };
    for (const auto& s : smallest) {
        BlobStream writer;
        ASSERT_TRUE(writer.Write(*s.value));
        EXPECT_EQ(writer.Written().size(), BlobStream::MinEncodedSize(s.type));
    }
    BlobStream writer;
    ASSERT_TRUE(writer.WriteUInt32(0));
    EXPECT_EQ(writer.Written().size(), BlobStream::MinEncodedUInt32Size());
}

TEST(BlobStreamVariables, ListsNestSixtyFourLevelsAndNoDeeper) {
    BlobStream writer;
    // A value in front makes sure that the failed write goes back to where it began and not simply
    // to an empty stream.
    ASSERT_TRUE(writer.Write(IntegerVar(1)));
    const std::size_t before = writer.Written().size();
    EXPECT_FALSE(writer.Write(ListChain(65)));
    EXPECT_EQ(writer.Written().size(), before);  // a failed write leaves nothing behind

    // Crafted input that nests deeper than any writer may: refused, without exhausting the stack.
    Bytes deep;
    // Each pair of bytes is a list with one element, which is the next list; the two bytes after
    // the loop are the empty list at the centre. That makes 100001 levels out of 200002 bytes.
    for (int i = 0; i < 100000; ++i) {
        deep.push_back(0x07);
        deep.push_back(0x01);
    }
    deep.push_back(0x07);
    deep.push_back(0x00);
    const ExactBuffer buffer(deep);
    BlobStream reader = buffer.Reader();
    DynVar list;
    EXPECT_FALSE(reader.Read(list));
    // The refusal comes many levels down, yet the position returns to the start of the outermost
    // list.
    EXPECT_EQ(reader.Remaining(), deep.size());
    EXPECT_TRUE(list.empty());
}

TEST(BlobStreamVariables, AnEmptyKindHasNoEncoding) {
    // A minimal kind whose type is Empty, needed because the factory and the other kinds offer no
    // such value to these tests.
    class EmptyKind final : public Variable {
      public:
        VariableType type() const noexcept override { return VariableType::Empty; }
        bool operator==(const Variable& other) const override { return other.type() == type(); }
        bool operator<(const Variable& other) const override { return lessByType(other); }
        bool isTrue() const override { return false; }
        CharString toString() const override { return CharString(); }
        Variable* clone() const override { return new EmptyKind(*this); }
        bool assign(const Variable& other) override { return other.type() == type(); }
    };
    BlobStream writer;
    EXPECT_FALSE(writer.Write(EmptyKind()));
    EXPECT_TRUE(writer.Written().empty());
    // Zero bytes must not pass for an encoded empty value: the target has the matching type, and
    // the read is still refused.
    const Bytes zeroTag = {0x00, 0x00, 0x00};
    const ExactBuffer buffer(zeroTag);
    BlobStream reader = buffer.Reader();
    EmptyKind target;
    EXPECT_FALSE(reader.Read(target));
    EXPECT_EQ(reader.Remaining(), zeroTag.size());
}

TEST(BlobStreamSlots, EveryPrimitiveRoundTripsAtItsExtremes) {
    // 70000 is more than 16 bits can count, so a length cut to 16 bits would show.
    const Bytes bytes = Pattern(70000);
    const float nanBits = std::numeric_limits<float>::quiet_NaN();
    BlobStream writer;
    ASSERT_TRUE(writer.WriteBool(true));
    ASSERT_TRUE(writer.WriteBool(false));
    ASSERT_TRUE(writer.WriteInt8(std::numeric_limits<std::int8_t>::min()));
    ASSERT_TRUE(writer.WriteUInt8(0xFF));
    ASSERT_TRUE(writer.WriteInt16(std::numeric_limits<std::int16_t>::min()));
    ASSERT_TRUE(writer.WriteUInt16(0xFFFF));
    // Negative zero and NaN are the values that a comparison with == cannot check, so they are
    // tested with signbit and isnan below.
    ASSERT_TRUE(writer.WriteFloat(-0.0f));
    ASSERT_TRUE(writer.WriteFloat(nanBits));
    ASSERT_TRUE(writer.WriteDouble(std::numeric_limits<double>::infinity()));
    ASSERT_TRUE(writer.WriteDouble(std::numeric_limits<double>::denorm_min()));
    ASSERT_TRUE(writer.WriteInt64(std::numeric_limits<std::int64_t>::min()));
    ASSERT_TRUE(writer.WriteInt32(std::numeric_limits<std::int32_t>::min()));
    ASSERT_TRUE(writer.WriteUInt32(0xFFFFFFFFu));
    ASSERT_TRUE(writer.WriteUInt64(0xFFFFFFFFFFFFFFFFull));
    ASSERT_TRUE(writer.WriteText("", 0));
    ASSERT_TRUE(writer.WriteText("x\0y", 3));
    ASSERT_TRUE(writer.WriteBytes(bytes.data(), bytes.size()));
    // A null pointer is accepted as long as the length is 0.
    ASSERT_TRUE(writer.WriteBytes(nullptr, 0));
    ASSERT_TRUE(writer.WriteNull());

    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    // The variables start with values other than the expected ones, such as b2 = true for a false
    // and t1 = "old" for an empty text. A read that reports success without storing anything is
    // noticed.
    bool b1 = false, b2 = true;
    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    float f1 = 1, f2 = 1;
    double d1 = 0, d2 = 0;
    std::int64_t i64 = 0;
    std::int32_t i32 = 0;
    unsigned int u32 = 0;
    std::uint64_t u64 = 0;
    CharString t1("old"), t2;
    Blob blob1, blob2(bytes.data(), 5);
    // The reads follow the writes slot by slot; since each slot carries a tag, a pair in the wrong
    // order fails at that line.
    ASSERT_TRUE(reader.ReadBool(b1));
    ASSERT_TRUE(reader.ReadBool(b2));
    ASSERT_TRUE(reader.ReadInt8(i8));
    ASSERT_TRUE(reader.ReadUInt8(u8));
    ASSERT_TRUE(reader.ReadInt16(i16));
    ASSERT_TRUE(reader.ReadUInt16(u16));
    ASSERT_TRUE(reader.ReadFloat(f1));
    ASSERT_TRUE(reader.ReadFloat(f2));
    ASSERT_TRUE(reader.ReadDouble(d1));
    ASSERT_TRUE(reader.ReadDouble(d2));
    ASSERT_TRUE(reader.ReadInt64(i64));
    ASSERT_TRUE(reader.ReadInt32(i32));
    ASSERT_TRUE(reader.ReadUInt32(u32));
    ASSERT_TRUE(reader.ReadUInt64(u64));
    ASSERT_TRUE(reader.ReadText(t1));
    ASSERT_TRUE(reader.ReadText(t2));
    ASSERT_TRUE(reader.ReadBytes(blob1));
    ASSERT_TRUE(reader.ReadBytes(blob2));
    ASSERT_TRUE(reader.ReadNull());
    EXPECT_EQ(reader.Remaining(), 0u);

    EXPECT_TRUE(b1);
    EXPECT_FALSE(b2);
    EXPECT_EQ(i8, std::numeric_limits<std::int8_t>::min());
    EXPECT_EQ(u8, 0xFF);
    EXPECT_EQ(i16, std::numeric_limits<std::int16_t>::min());
    EXPECT_EQ(u16, 0xFFFF);
    EXPECT_EQ(f1, 0.0f);
    // 0.0f == -0.0f is true, so the line before would pass even if the sign had been lost.
    EXPECT_TRUE(std::signbit(f1));
    EXPECT_TRUE(std::isnan(f2));
    EXPECT_EQ(d1, std::numeric_limits<double>::infinity());
    EXPECT_EQ(d2, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(i32, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_TRUE(t1.empty());
    EXPECT_EQ(t2, CharString("x\0y", 3));
    EXPECT_EQ(blob1.bytes(), bytes);
    // Began with five bytes, so this shows that an empty slot clears the target.
    EXPECT_TRUE(blob2.empty());
}

TEST(BlobStreamSlots, ABoolOtherThanZeroOrOneIsRefused) {
    // A tag byte followed by the value 2. Taking any non-zero byte as true would accept it, and
    // the same bool would then have many encodings.
    const Bytes bytes = {0x11, 0x02};
    const ExactBuffer buffer(bytes);
    BlobStream reader = buffer.Reader();
    bool value = false;
    EXPECT_FALSE(reader.ReadBool(value));
    EXPECT_EQ(reader.Remaining(), 2u);
}

// A test object: an unsigned int and a text, under the tag it is given.
class Pair : public ISerializable {
  public:
    // Keeps the pointer to the tag, not a copy, so the text must outlive the object. The tests
    // pass string literals or pointers to them.
    explicit Pair(const char* tag = "Pair", unsigned int number = 0, const char* text = "")
        : m_tag(tag), m_number(number), m_text(text) {}

    void GetTag(CharString& out) const override { out = m_tag; }
    // Reads the fields in the order in which Serialize writes them; the two must be changed
    // together. If the text fails after the number was read, m_number has already changed.
    bool Deserialize(BlobStream& stream) override {
        return stream.ReadUInt32(m_number) && stream.Read(m_text);
    }
    bool Serialize(BlobStream& stream) override {
        return stream.WriteUInt32(m_number) && stream.Write(m_text);
    }

    const char* m_tag;
    unsigned int m_number;
    TextVar m_text;
};

// One writer and one reader per kind and slot; reader i accepts what writer i wrote and nothing
// else.
struct Kind {
    // Used in the messages of failed checks, to tell which of the kinds broke.
    const char* name;
    std::function<bool(BlobStream&)> write;
    std::function<bool(BlobStream&)> read;
};

// The order of the list is relied on: the truncation test writes the kinds in this order and uses
// the same index for reading. Each read lambda checks the value as well as the result, so a value
// decoded wrongly counts as a failed read.
std::vector<Kind> Kinds() {
    std::vector<Kind> kinds;
    // Builds the writer and the reader for a value kind from one factory. make is copied into both
    // lambdas because they live on in the returned list after this function has ended.
    auto variable = [&kinds](const char* name, std::function<Variable*()> make) {
        kinds.push_back({name,
                         [make](BlobStream& s) {
                             // Made anew in each call, so no state passes from one use of the list
                             // to the next.
                             std::unique_ptr<Variable> value(make());
                             return s.Write(*value);
                         },
                         [make](BlobStream& s) {
                             std::unique_ptr<Variable> value(make());
                             auto target = MakeVariable(value->type());
                             // The comparison runs after a successful read, so a false here may
                             // also mean that bytes were consumed. The tests therefore check
                             // Remaining() too.
                             return s.Read(*target) && *target == *value;
                         }});
    };
    variable("Integer", [] { return new IntegerVar(-7); });
    variable("UInteger", [] { return new UIntegerVar(7); });
    variable("Text", [] { return new TextVar("seven"); });
    variable("Uuid", [] { return new UuidVar("12345678-9ABC-4DEF-8123-456789ABCDEF"); });
    variable("Time", [] { return new TimeVar(1700000000000000); });
    variable("Blob", [] { return new BlobVar("\x01\x02", 2); });
    variable("Dyn", [] { return new DynVar(NestedList()); });
    variable("VeloIdentifier", [] { return new VeloIdentifierVar(1, 2, 3, 4, 5, 6); });
    // The reading object has the same tag but starts with the number 0 and an empty text, so both
    // fields have to come from the stream.
    kinds.push_back({"Serializable",
                     [](BlobStream& s) {
                         Pair pair("Pair", 3, "three");
                         return s.Write(&pair);
                     },
                     [](BlobStream& s) {
                         Pair pair;
                         return s.Read(pair) && pair.m_number == 3 &&
                                pair.m_text == TextVar("three");
                     }});
    kinds.push_back({"bool", [](BlobStream& s) { return s.WriteBool(true); },
                     [](BlobStream& s) {
                         // As in the slots below, the variable starts with a value that differs
                         // from the written one, so an untouched variable gives false.
                         bool v = false;
                         return s.ReadBool(v) && v;
                     }});
    kinds.push_back({"int8", [](BlobStream& s) { return s.WriteInt8(-1); },
                     [](BlobStream& s) {
                         std::int8_t v = 0;
                         return s.ReadInt8(v) && v == -1;
                     }});
    kinds.push_back({"uint8", [](BlobStream& s) { return s.WriteUInt8(1); },
                     [](BlobStream& s) {
                         std::uint8_t v = 0;
                         return s.ReadUInt8(v) && v == 1;
                     }});
    kinds.push_back({"int16", [](BlobStream& s) { return s.WriteInt16(-2); },
                     [](BlobStream& s) {
                         std::int16_t v = 0;
                         return s.ReadInt16(v) && v == -2;
                     }});
    kinds.push_back({"uint16", [](BlobStream& s) { return s.WriteUInt16(2); },
                     [](BlobStream& s) {
                         std::uint16_t v = 0;
                         return s.ReadUInt16(v) && v == 2;
                     }});
    kinds.push_back({"float", [](BlobStream& s) { return s.WriteFloat(1.5f); },
                     [](BlobStream& s) {
                         float v = 0;
                         return s.ReadFloat(v) && v == 1.5f;
                     }});
    kinds.push_back({"double", [](BlobStream& s) { return s.WriteDouble(2.5); },
                     [](BlobStream& s) {
                         double v = 0;
                         return s.ReadDouble(v) && v == 2.5;
                     }});
    kinds.push_back({"int64", [](BlobStream& s) { return s.WriteInt64(-3); },
                     [](BlobStream& s) {
                         std::int64_t v = 0;
                         return s.ReadInt64(v) && v == -3;
                     }});
    kinds.push_back({"int32", [](BlobStream& s) { return s.WriteInt32(-4); },
                     [](BlobStream& s) {
                         std::int32_t v = 0;
                         return s.ReadInt32(v) && v == -4;
                     }});
    kinds.push_back({"uint32", [](BlobStream& s) { return s.WriteUInt32(4); },
                     [](BlobStream& s) {
                         unsigned int v = 0;
                         return s.ReadUInt32(v) && v == 4;
                     }});
    kinds.push_back({"uint64", [](BlobStream& s) { return s.WriteUInt64(5); },
                     [](BlobStream& s) {
                         std::uint64_t v = 0;
                         return s.ReadUInt64(v) && v == 5;
                     }});
    kinds.push_back({"text", [](BlobStream& s) { return s.WriteText("six", 3); },
                     [](BlobStream& s) {
                         CharString v;
                         return s.ReadText(v) && v == CharString("six");
                     }});
    kinds.push_back({"bytes", [](BlobStream& s) { return s.WriteBytes("\x06", 1); },
                     [](BlobStream& s) {
                         Blob v;
                         return s.ReadBytes(v) && v == Blob("\x06", 1);
                     }});
    // A null slot is a tag with no content, so success is all that there is to check.
    kinds.push_back({"null", [](BlobStream& s) { return s.WriteNull(); },
                     [](BlobStream& s) { return s.ReadNull(); }});
    return kinds;
}

// Tries each of the 23 kinds against the encoding of each other one, 506 wrong reads in all. Kinds
// whose content has the same form, such as uint32 and UInteger, can be told apart by nothing but
// the tag.
TEST(BlobStreamTypes, AReadOfAnotherKindFailsAndConsumesNothing) {
    const auto kinds = Kinds();
    for (const auto& written : kinds) {
        BlobStream writer;
        ASSERT_TRUE(written.write(writer)) << written.name;
        const ExactBuffer buffer(writer.Written());
        BlobStream reader = buffer.Reader();
        for (const auto& other : kinds) {
            // Both loops run over the same vector, so equal addresses mean the same kind.
            if (&other == &written) {
                continue;
            }
            EXPECT_FALSE(other.read(reader))
                << other.name << " read what " << written.name << " wrote";
            // Needed beside the check above: a reader that took the wrong kind and then found
            // another value would return false as well, but would have moved on. It stops the test
            // because later reads start from this position.
            ASSERT_EQ(reader.Remaining(), writer.Written().size()) << other.name;
        }
        // The same reader, after all the refused attempts, still reads the right kind from the
        // start.
        EXPECT_TRUE(written.read(reader)) << written.name;
        EXPECT_EQ(reader.Remaining(), 0u) << written.name;
    }
}

TEST(BlobStreamTypes, AFailedReadLeavesTheTargetAsItWas) {
    BlobStream writer;
    ASSERT_TRUE(writer.Write(IntegerVar(1)));
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    TextVar text("keep");
    DynVar list;
    list.append(TextVar("keep"));
    VeloIdentifierVar id(1, 1, 1, 1, 1, 1);
    // The integer's tag matches none of the three targets. The list holds an element beforehand,
    // so one that was cleared before the tag was checked would be noticed.
    EXPECT_FALSE(reader.Read(text));
    EXPECT_FALSE(reader.Read(list));
    EXPECT_FALSE(reader.Read(id));
    EXPECT_EQ(text.text(), CharString("keep"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.at(0) == TextVar("keep"));
    EXPECT_TRUE(id == VeloIdentifierVar(1, 1, 1, 1, 1, 1));
}

TEST(BlobStreamTypes, WritesOnAReaderAndReadsOnAWriterFail) {
    // A valid uint32 slot, so the reader has real content that the refused writes could disturb.
    const Bytes bytes = {0x17, 1, 0, 0, 0};
    const ExactBuffer buffer(bytes);
    BlobStream reader = buffer.Reader();
    EXPECT_TRUE(reader.IsReading());
    const auto kinds = Kinds();
    for (const auto& kind : kinds) {
        EXPECT_FALSE(kind.write(reader)) << kind.name;
    }
    // The call's result is not looked at here, so the two lines below show from the stream itself
    // that nothing was added.
    reader.AppendEncoded(bytes.data(), bytes.size());
    EXPECT_TRUE(reader.Written().empty());
    EXPECT_EQ(reader.Remaining(), bytes.size());

    BlobStream writer;
    EXPECT_FALSE(writer.IsReading());
    // With bytes in the stream, the reads below fail because of the direction and not because the
    // stream is empty.
    ASSERT_TRUE(writer.WriteUInt32(1));
    for (const auto& kind : kinds) {
        EXPECT_FALSE(kind.read(writer)) << kind.name;
    }
    EXPECT_EQ(writer.Remaining(), 0u);
}

// A blob cut at every length reads value by value up to the last complete one; the first cut
// value fails without consuming anything, and no read goes past the cut.
TEST(BlobStreamTruncation, EveryCutReadsTheCompleteValuesAndFailsAtTheRest) {
    const auto kinds = Kinds();
    BlobStream writer;
    // The offset just past each value, in the order of kinds. Integer and UInteger take five bytes
    // each, so the list begins 5, 10.
    std::vector<std::size_t> ends;
    for (const auto& kind : kinds) {
        ASSERT_TRUE(kind.write(writer)) << kind.name;
        ends.push_back(writer.Written().size());
    }
    // A reference into the writer, which must therefore stay alive and get no more writes while
    // the loop runs.
    const Bytes& full = writer.Written();
    // Runs from no bytes at all up to and including the full size, where every value is complete.
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        const ExactBuffer buffer(full, cut);
        BlobStream reader = buffer.Reader();
        std::size_t complete = 0;
        // Counts the values that end at or before the cut. For a cut at 7 the first ends at 5 and
        // the second at 10, so one is complete.
        while (complete < ends.size() && ends[complete] <= cut) {
            ++complete;
        }
        for (std::size_t i = 0; i < complete; ++i) {
            ASSERT_TRUE(kinds[i].read(reader)) << kinds[i].name << " cut at " << cut;
        }
        // Bytes of the value that was cut in two. In the example 7 - 5 = 2 are left, and they must
        // still be there after the read of the second value has failed.
        const std::size_t left = cut - (complete == 0 ? 0 : ends[complete - 1]);
        ASSERT_EQ(reader.Remaining(), left) << "cut at " << cut;
        // At the last cut no value is left over, so there is no index to read with.
        if (complete < kinds.size()) {
            EXPECT_FALSE(kinds[complete].read(reader)) << kinds[complete].name << " cut at " << cut;
            EXPECT_EQ(reader.Remaining(), left) << "cut at " << cut;
        }
    }
}

TEST(BlobStreamTruncation, AnEmptyOrNullBlobHasNothingToRead) {
    // A null pointer makes the given size of 16 count for nothing, so no read may follow the
    // pointer.
    BlobStream none(nullptr, 16);
    EXPECT_EQ(none.Remaining(), 0u);
    const auto kinds = Kinds();
    for (const auto& kind : kinds) {
        EXPECT_FALSE(kind.read(none)) << kind.name;
    }
    // The other way to have nothing: a pointer that is not null with a size of 0. Reading even the
    // tag would leave the block.
    const ExactBuffer empty(Bytes{});
    BlobStream reader = empty.Reader();
    for (const auto& kind : kinds) {
        EXPECT_FALSE(kind.read(reader)) << kind.name;
    }
}

// The reads that decode records without value objects take exactly what Read(Variable&) takes
// into a VeloIdentifierVar or a TextVar, texts with one-byte and longer lengths alike; cut at any
// byte, the complete values read and the first cut one fails without consuming anything.
TEST(BlobStreamTruncation, IdentifierAndTextViewsReadTheValuesOfTheirKinds) {
    // Together with the short and the empty text, this makes the values end at 25, 30, 32 and 335.
    const std::string longText(300, 'L');  // a length of two varint bytes
    const std::vector<std::string> texts = {"six", "", longText};
    BlobStream writer;
    ASSERT_TRUE(writer.Write(VeloIdentifierVar(1, 2, 3, 4, 5, 0xFFFFFFFFu)));
    // Begins with the end of the identifier, so index 0 belongs to it and the texts follow from
    // index 1. The count in read uses the same numbering.
    std::vector<std::size_t> ends = {writer.Written().size()};
    for (const std::string& text : texts) {
        ASSERT_TRUE(writer.Write(TextVar(text.c_str())));
        ends.push_back(writer.Written().size());
    }
    const Bytes& full = writer.Written();
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        const ExactBuffer buffer(full, cut);
        BlobStream reader = buffer.Reader();
        std::uint32_t components[VeloIdentifierVar::kComponents] = {};
        std::size_t read = 0;
        // The texts are tried after the identifier was read, because a cut inside it leaves
        // nothing behind it to read.
        if (reader.ReadIdentifier(components)) {
            const std::uint32_t expected[] = {1, 2, 3, 4, 5, 0xFFFFFFFFu};
            EXPECT_TRUE(std::equal(components, components + 6, expected)) << "cut at " << cut;
            read = 1;
            for (const std::string& text : texts) {
                const char* data = nullptr;
                std::size_t length = 0;
                // The first failure ends the loop: the position stays at the cut text, so a
                // further try would meet the same bytes.
                if (!reader.ReadTextView(data, length)) {
                    break;
                }
                // Always use data together with length: in the encoding the next value's tag
                // follows the text directly, with no zero byte between them.
                EXPECT_EQ(std::string(data, length), text) << "cut at " << cut;
                ++read;
            }
        }
        // upper_bound finds the first end beyond the cut, and its index is the number of complete
        // values. For a cut at 31 that is the end 32 at index 2, so the identifier and "six" are
        // complete.
        const std::size_t complete = static_cast<std::size_t>(
            std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        ASSERT_EQ(read, complete) << "cut at " << cut;
        // For the cut at 31 this is 31 - 30 = 1: the tag of the empty text without its length.
        EXPECT_EQ(reader.Remaining(), cut - (read == 0 ? 0 : ends[read - 1])) << "cut at " << cut;
    }
}

TEST(BlobStreamTypes, IdentifierAndTextViewsRefuseOtherKinds) {
    BlobStream writer;
    ASSERT_TRUE(writer.Write(TextVar("a text")));
    ASSERT_TRUE(writer.Write(VeloIdentifierVar(1, 2, 3, 4, 5, 6)));
    ASSERT_TRUE(writer.WriteText("plain", 5));  // the text slot, not a TextVar
    ASSERT_TRUE(writer.Write(IntegerVar(7)));
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    std::uint32_t components[VeloIdentifierVar::kComponents] = {};
    const char* data = nullptr;
    std::size_t length = 0;
    const std::size_t all = reader.Remaining();
    // Text, identifier, text slot and integer are met one after the other. Before each step
    // forward the reads that do not fit are tried, so a refusal that consumed anything would break
    // the next matching read.
    EXPECT_FALSE(reader.ReadIdentifier(components));
    EXPECT_EQ(reader.Remaining(), all);
    ASSERT_TRUE(reader.ReadTextView(data, length));
    EXPECT_FALSE(reader.ReadTextView(data, length));
    ASSERT_TRUE(reader.ReadIdentifier(components));
    const std::size_t rest = reader.Remaining();
    EXPECT_FALSE(reader.ReadTextView(data, length));
    EXPECT_FALSE(reader.ReadIdentifier(components));
    CharString plain;
    ASSERT_TRUE(reader.ReadText(plain));
    // The text slot before this integer was refused by the view as well, though it also holds
    // characters: its tag is not that of a TextVar.
    EXPECT_FALSE(reader.ReadTextView(data, length));
    EXPECT_FALSE(reader.ReadIdentifier(components));
    EXPECT_LT(reader.Remaining(), rest);
    EXPECT_EQ(reader.Remaining(), 5u);  // the integer, untouched
}

// The record writes give the very bytes that writing the values themselves gives, at every
// length where the size's encoding changes (and with bytes a C string would end at).
TEST(BlobStreamWriting, IdentifierAndTextValuesAreTheBytesOfTheirKinds) {
    // Small and large values around the points where a number needs another byte or another varint
    // step. The components are stored at a fixed width, so these sizes must make no difference.
    const std::uint32_t components[VeloIdentifierVar::kComponents] = {1,      0x7F,    0x80,
                                                                      0xFFFF, 0x10000, 0xFFFFFFFFu};
    // 127 is the longest length in one varint byte and 128 the first in two; 16384 is the first
    // that needs three.
    const std::vector<std::string> texts = {"",
                                            "six",
                                            std::string(127, 'a'),
                                            std::string(128, 'b'),
                                            std::string(16384, 'c'),
                                            std::string("nul\0inside", 11)};
    BlobStream values;
    BlobStream direct;
    ASSERT_TRUE(values.Write(VeloIdentifierVar(components[0], components[1], components[2],
                                               components[3], components[4], components[5])));
    ASSERT_TRUE(direct.WriteIdentifier(components));
    for (const std::string& text : texts) {
        ASSERT_TRUE(values.Write(TextVar(text.data(), static_cast<int>(text.size()))));
        ASSERT_TRUE(direct.WriteTextValue(text.data(), text.size()));
        // Both streams keep growing, so each round compares all bytes so far and the first text
        // that differs is the one named.
        ASSERT_EQ(direct.Written(), values.Written()) << "text of " << text.size() << " bytes";
    }
    const ExactBuffer buffer(direct.Written());
    BlobStream reader = buffer.Reader();
    VeloIdentifierVar identifier;
    ASSERT_TRUE(reader.Read(identifier));
    // Reads the direct writes back through the ordinary value read, so the two ways can be mixed
    // freely between writer and reader.
    EXPECT_TRUE(std::equal(components, components + 6, identifier.components()));
    for (const std::string& text : texts) {
        TextVar read;
        ASSERT_TRUE(reader.Read(read));
        // Built from pointer and length, since a comparison of C strings would stop at the first
        // zero byte.
        EXPECT_EQ(std::string(read.text().data(), read.text().length()), text);
    }
    EXPECT_EQ(reader.Remaining(), 0u);
}

// The encoders for gathered values give what the stream's own writes give.
TEST(BlobStreamWriting, GatheredValuesAreTheBytesOfTheStreamsWrites) {
    const std::uint32_t components[VeloIdentifierVar::kComponents] = {9, 8, 7, 6, 5, 0x80000000u};
    // The shortest texts and the longest that PutShortText is used with here; the room below is
    // sized for texts up to this length.
    const std::string texts[] = {"", "x", std::string(BlobEncoding::kLongestShortText, 'y')};
    const unsigned int numbers[] = {0u, 1u, 0x12345678u, 0xFFFFFFFFu};
    BlobStream stream;
    Bytes gathered;
    // One small buffer reused for each value. It has to hold the largest single encoding put into
    // it, whether that is a text or an identifier.
    std::uint8_t room[BlobEncoding::kShortTextSize];
    const auto gather = [&](const std::uint8_t* end) {
        // Each encoder returns the address just past its last byte, so room to end is the value.
        // It must be copied out before the next encoder overwrites it. The cast gives both
        // arguments the same pointer type, as the range insert requires.
        gathered.insert(gathered.end(), static_cast<const std::uint8_t*>(room), end);
    };
    ASSERT_TRUE(stream.Write(VeloIdentifierVar(components[0], components[1], components[2],
                                               components[3], components[4], components[5])));
    gather(BlobEncoding::PutIdentifier(room, components));
    for (const std::string& text : texts) {
        ASSERT_TRUE(stream.Write(TextVar(text.data(), static_cast<int>(text.size()))));
        gather(BlobEncoding::PutShortText(room, text.data(), text.size()));
    }
    for (const unsigned int number : numbers) {
        ASSERT_TRUE(stream.WriteUInt32(number));
        gather(BlobEncoding::PutUInt32(room, number));
    }
    // Compared once at the end: the order of the gathered values must be that of the stream's
    // writes.
    EXPECT_EQ(gathered, stream.Written());
}

TEST(BlobStreamTypes, RecordWritesOnAReaderFailAndANullTextHasNoBytes) {
    const Bytes bytes = {0x00};
    BlobStream reader(bytes.data(), bytes.size());
    const std::uint32_t components[VeloIdentifierVar::kComponents] = {};
    EXPECT_FALSE(reader.WriteIdentifier(components));
    EXPECT_FALSE(reader.WriteTextValue("x", 1));
    // 200 needs a length of two varint bytes, so a text beyond the one-byte lengths is refused on
    // a reader as well.
    EXPECT_FALSE(reader.WriteTextValue(std::string(200, 'x').c_str(), 200));
    BlobStream writer;
    // A length without bytes is refused before anything is written, so not even the tag remains.
    // Null with length 0 is the empty text, two bytes for tag and length.
    EXPECT_FALSE(writer.WriteTextValue(nullptr, 3));
    EXPECT_TRUE(writer.Written().empty());
    EXPECT_TRUE(writer.WriteTextValue(nullptr, 0));
    EXPECT_EQ(writer.Written().size(), 2u);
}

// Counts and lengths are bounded by the bytes that follow before anything is allocated for them.
class BlobStreamCraftedInput : public ::testing::Test {
  protected:
    // Finds out whether allocations can be observed at all, by reading a text that needs at least
    // 100000 bytes of room. Without this check, a blind probe would report 0 and the size limits
    // would pass without meaning anything.
    void SetUp() override {
        // The probe sees the framework library's allocations only where the program's operator
        // new replaces the library's: not under the thread sanitizer, nor for a library that
        // brings its own.
        const Bytes text = [] {
            BlobStream writer;
            writer.Write(TextVar(std::string(100000, 'p').c_str()));
            return writer.Written();
        }();
        const ExactBuffer buffer(text);
        BlobStream reader = buffer.Reader();
        TextVar target;
        // Comes after the writer, the buffer and the target were set up, as their own allocations
        // would otherwise be counted.
        SerializationTesting::ResetLargestAllocation();
        const bool read = reader.Read(target);
        // Taken right after the read, before the checks can allocate anything themselves.
        const std::size_t largest = SerializationTesting::LargestAllocation();
        ASSERT_TRUE(read);
        m_probeWorks = largest >= 100000;
    }

    // False until SetUp has seen a large allocation; while it is false, sizes are not judged.
    bool m_probeWorks = false;

    // Reads with `read` and tells the largest allocation it made.
    static std::size_t LargestDuring(const std::function<bool()>& read, bool& result) {
        // Reset, read and query must stay together in this order. The std::function for the
        // argument is built by the caller before the reset, so its own storage does not count.
        SerializationTesting::ResetLargestAllocation();
        result = read();
        return SerializationTesting::LargestAllocation();
    }
};

TEST_F(BlobStreamCraftedInput, HugeCountsAndLengthsFailWithoutAllocating) {
    // Real bytes after the crafted head, so a read fails because the announced size is too large
    // for them and not because the input ends at once.
    const Bytes tail(40, 0x01);
    auto with = [&tail](Bytes head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The largest 32-bit number: four bytes with seven set bits each give 28 bits, and 0x0F adds
    // the last four, which makes 4294967295.
    const Bytes maxVarint = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    // Puts a tag in front of the largest count, for the kinds whose tag is followed directly by a
    // length or a count.
    auto tagged = [&maxVarint](std::uint8_t tag) {
        Bytes bytes = {tag};
        bytes.insert(bytes.end(), maxVarint.begin(), maxVarint.end());
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<bool(BlobStream&)> read;
    };
    const Case cases[] = {
        {"Text length", with(tagged(0x03)),
         [](BlobStream& s) {
             TextVar v;
             return s.Read(v);
         }},
        {"Blob length", with(tagged(0x06)),
         [](BlobStream& s) {
             BlobVar v;
             return s.Read(v);
         }},
        {"Dyn count", with(tagged(0x07)),
         [](BlobStream& s) {
             DynVar v;
             return s.Read(v);
         }},
        // 21 elements cannot fit in the 40 bytes that follow, whatever their kinds.
        {"Dyn count just too big", with({0x07, 21}),
         [](BlobStream& s) {
             // The smallest elements take two bytes, so 21 of them need 42. This is the nearest
             // count above the limit, where the test above uses a hopelessly large one.
             DynVar v;
             return s.Read(v);
         }},
        {"Dyn count in a list", with({0x07, 0x01, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         [](BlobStream& s) {
             // The outer count of 1 is fine, and the inner one is not. The failure has to pass
             // outwards and put the position back before the outer list.
             DynVar v;
             return s.Read(v);
         }},
        {"text slot length", with(tagged(0x1C)),
         [](BlobStream& s) {
             CharString v;
             return s.ReadText(v);
         }},
        {"bytes slot length", with(tagged(0x1D)),
         [](BlobStream& s) {
             Blob v;
             return s.ReadBytes(v);
         }},
        {"serializable tag length", with(tagged(0x20)),
         [](BlobStream& s) {
             Pair v;
             return s.Read(v);
         }},
        {"serializable content length",
         with({0x20, 0x04, 'P', 'a', 'i', 'r', 0xFF, 0xFF, 0xFF, 0xFF}),
         [](BlobStream& s) {
             // The tag matches, so the read gets as far as the content length, which is four plain
             // bytes here and not a varint.
             Pair v;
             return s.Read(v);
         }},
        {"varint longer than 32 bits", with({0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}),
         [](BlobStream& s) {
             // The fifth byte may add four bits. 0x1F sets a fifth one, which would be bit 32.
             TextVar v;
             return s.Read(v);
         }},
        // 2 + 2^32: cut to 32 bits it would be a valid length of 2.
        {"varint wrapping past 32 bits", with({0x03, 0x82, 0x80, 0x80, 0x80, 0x10, 'a', 'b'}),
         [](BlobStream& s) {
             TextVar v;
             return s.Read(v);
         }},
        {"varint of six bytes", with({0x03, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         [](BlobStream& s) {
             // The value would be 0, a valid length; the number of bytes alone makes it invalid.
             TextVar v;
             return s.Read(v);
         }},
    };
    for (const auto& c : cases) {
        const ExactBuffer buffer(c.bytes);
        BlobStream reader = buffer.Reader();
        // Starts as true, so the check below can pass only after the read has stored its false.
        bool result = true;
        const std::size_t largest = LargestDuring([&] { return c.read(reader); }, result);
        EXPECT_FALSE(result) << c.name;
        // The crafted heads break off at different depths, but each failure must leave the reader
        // at the very first byte.
        EXPECT_EQ(reader.Remaining(), c.bytes.size()) << c.name;
        if (m_probeWorks) {
            // Small allocations are allowed; the limit is far below the sizes announced and well
            // above what 40 bytes of input need.
            EXPECT_LT(largest, 1024u) << c.name;
        }
    }
    // Skips at the end and not at the start, so that the refusals are tested on every platform and
    // only the sizes are left out.
    if (!m_probeWorks) {
        GTEST_SKIP() << "the failures were checked; allocation sizes are not observable here";
    }
}

TEST(BlobStreamSerializable, RoundTripsAndTheNextValueFollows) {
    BlobStream writer;
    Pair out("Pair", 42, "forty-two");
    ASSERT_TRUE(writer.Write(&out));
    // A value behind the object shows that the read of the object ends exactly where its content
    // does.
    ASSERT_TRUE(writer.WriteUInt32(7));
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    Pair in;
    ASSERT_TRUE(reader.Read(in));
    EXPECT_EQ(in.m_number, 42u);
    EXPECT_EQ(in.m_text.text(), CharString("forty-two"));
    unsigned int next = 0;
    ASSERT_TRUE(reader.ReadUInt32(next));
    EXPECT_EQ(next, 7u);
}

TEST(BlobStreamSerializable, ATagMismatchFailsAndConsumesNothing) {
    BlobStream writer;
    Pair out("Pair", 1, "one");
    ASSERT_TRUE(writer.Write(&out));
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    // A different word, a prefix, a longer text, another case and no text at all: comparing just
    // the shared length, or ignoring case, would let one of them through.
    for (const char* tag : {"Other", "Pai", "PairX", "pair", ""}) {
        Pair wrong(tag);
        EXPECT_FALSE(reader.Read(wrong)) << tag;
        // Still the number from the constructor, so the mismatch was found before Deserialize
        // could change the object.
        EXPECT_EQ(wrong.m_number, 0u) << tag;
        EXPECT_EQ(reader.Remaining(), writer.Written().size()) << tag;
    }
    Pair right;
    EXPECT_TRUE(reader.Read(right));
    EXPECT_EQ(right.m_number, 1u);
}

// The same object with its tag also as a constant text, which the stream compares directly.
class ConstTagPair : public Pair {
  public:
    using Pair::Pair;
    // Returns the pointer that GetTag copies from, so the two ways cannot name different tags.
    const char* TagText() const override { return m_tag; }
};

// A tag given as a constant text is written and matched exactly as the one GetTag gives, also
// beyond the 22 characters a CharString holds inline.
TEST(BlobStreamSerializable, AConstantTagTextIsTheSameTagAsGetTagGives) {
    // The second tag has 31 characters and so does not fit in a CharString without heap memory;
    // the empty one shows that no text is still a tag.
    for (const char* tag : {"Pair", "TamHierarchyDataConstCollection", ""}) {
        BlobStream byText;
        ConstTagPair textOut(tag, 5, "five");
        ASSERT_TRUE(byText.Write(&textOut)) << tag;
        BlobStream byGetTag;
        Pair getTagOut(tag, 5, "five");
        ASSERT_TRUE(byGetTag.Write(&getTagOut)) << tag;
        EXPECT_EQ(byText.Written(), byGetTag.Written()) << tag;

        // What was written through GetTag is read by an object that gives its tag as constant
        // text, so the two forms can also be mixed between writer and reader.
        const ExactBuffer buffer(byGetTag.Written());
        BlobStream reader = buffer.Reader();
        // A prefix of the first tag and different from all three, so it must be refused in each
        // round.
        ConstTagPair wrong("Pai");
        EXPECT_FALSE(reader.Read(wrong)) << tag;
        ConstTagPair in(tag);
        ASSERT_TRUE(reader.Read(in)) << tag;
        EXPECT_EQ(in.m_number, 5u) << tag;
    }
}

// Writing streams of one thread reuse the room that the last one (or a recycled blob) left.
TEST(BlobStreamWriting, StartsWithTheRoomThatTheThreadGaveBack) {
#if !HMI_THREAD_LOCAL_DESTRUCTORS
    // Leaves the test here, so the checks below do not run on such platforms.
    GTEST_SKIP() << "no room is kept per thread where thread-local objects cannot be destroyed";
#endif
    Blob sent;
    // Reserving before the append keeps the bytes at one address. 4096 is far more than the test
    // writes, so the capacity identifies this room when it turns up again.
    sent.bytes().reserve(4096);
    sent.append("abc", 3);
    // Compared as an address from here on. It has to be noted before Recycle, which empties the
    // blob.
    const std::uint8_t* room = sent.data();
    BlobStream::Recycle(sent);
    EXPECT_TRUE(sent.empty());
    {
        // The inner scope matters: this stream must be destroyed before the next one is created,
        // because it gives the room back at its end.
        BlobStream writer;
        EXPECT_EQ(writer.Written().capacity(), 4096u);
        EXPECT_TRUE(writer.Written().empty());
        ASSERT_TRUE(writer.WriteUInt32(1));
        // The same address after a write proves that the kept room is really used, where an equal
        // capacity could also come from a new allocation.
        EXPECT_EQ(writer.Written().data(), room);
    }
    // The stream left it behind for the next one; what it wrote is gone.
    BlobStream next;
    EXPECT_EQ(next.Written().capacity(), 4096u);
    EXPECT_TRUE(next.Written().empty());
    // Taken over, the bytes leave the stream with their room.
    ASSERT_TRUE(next.WriteUInt32(2));
    // After this the room belongs to the vector, and it is freed with that vector instead of going
    // to the next stream.
    const std::vector<std::uint8_t> taken = next.TakeWritten();
    EXPECT_EQ(taken.data(), room);
    EXPECT_TRUE(next.Written().empty());
}

// Reads as much as it can and says how far it got; succeeds whatever it read.
class Greedy : public ISerializable {
  public:
    void GetTag(CharString& out) const override { out = "Greedy"; }
    bool Deserialize(BlobStream& stream) override {
        unsigned int value = 0;
        // Ends at the first read that fails. A failed read consumes nothing, so Remaining() then
        // tells what is left in the object's window.
        while (stream.ReadUInt32(value)) {
            m_values.push_back(value);
        }
        m_leftInWindow = stream.Remaining();
        // True even if nothing was read, so the outcome of the stream's read depends on the window
        // alone.
        return true;
    }
    bool Serialize(BlobStream& stream) override {
        for (unsigned int value : m_values) {
            if (!stream.WriteUInt32(value)) {
                return false;
            }
        }
        return true;
    }

    std::vector<unsigned int> m_values;
    // 99 is a value that no test expects, so it shows when Deserialize was never called.
    std::size_t m_leftInWindow = 99;
};

// Reads the first value of its content only.
class Skimmer : public Greedy {
  public:
    // Inherits the tag "Greedy" and can therefore read what a Greedy wrote. It leaves content
    // behind on purpose and still reports success.
    bool Deserialize(BlobStream& stream) override {
        unsigned int value = 0;
        if (stream.ReadUInt32(value)) {
            m_values.push_back(value);
        }
        m_leftInWindow = stream.Remaining();
        return true;
    }
};

TEST(BlobStreamSerializable, ReadsStayInsideTheContentAndTheStreamGoesOnAfterIt) {
    Greedy out;
    out.m_values = {1, 2};
    BlobStream writer;
    ASSERT_TRUE(writer.Write(&out));
    // The same kind of slot as the content, so nothing but the end of the window keeps Greedy from
    // reading it as well.
    ASSERT_TRUE(writer.WriteUInt32(3));  // outside the content
    ASSERT_TRUE(writer.WriteUInt32(4));
    const ExactBuffer buffer(writer.Written());

    BlobStream reader = buffer.Reader();
    Greedy greedy;
    ASSERT_TRUE(reader.Read(greedy));
    EXPECT_EQ(greedy.m_values, (std::vector<unsigned int>{1, 2}));
    EXPECT_EQ(greedy.m_leftInWindow, 0u);
    unsigned int next = 0;
    ASSERT_TRUE(reader.ReadUInt32(next));
    EXPECT_EQ(next, 3u);

    // A second reader from the first byte, since the first has already moved past the object.
    BlobStream second = buffer.Reader();
    Skimmer skimmer;
    ASSERT_TRUE(second.Read(skimmer));
    EXPECT_EQ(skimmer.m_values, (std::vector<unsigned int>{1}));
    // Of the two values written, one is left: a tag and four bytes.
    EXPECT_EQ(skimmer.m_leftInWindow, BlobStream::MinEncodedUInt32Size());
    // Gives 3 and not the unread 2: after a successful read the stream skips to the end of the
    // content, however much of it was used.
    ASSERT_TRUE(second.ReadUInt32(next));
    EXPECT_EQ(next, 3u);
    ASSERT_TRUE(second.ReadUInt32(next));
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(second.Remaining(), 0u);
}

// Holds another serializable and a number after it.
class Outer : public ISerializable {
  public:
    void GetTag(CharString& out) const override { out = "Outer"; }
    bool Deserialize(BlobStream& stream) override {
        // The inner object is read first, and the number after it lies in this object's window but
        // outside the inner one.
        return stream.Read(m_inner) && stream.ReadUInt32(m_after);
    }
    bool Serialize(BlobStream& stream) override {
        return stream.Write(&m_inner) && stream.WriteUInt32(m_after);
    }

    Greedy m_inner;
    unsigned int m_after = 0;
};

TEST(BlobStreamSerializable, NestedObjectsEachKeepTheirOwnWindow) {
    Outer out;
    // Three windows of the same slot kind end to end: 5, 6 and 7 for the inner object, 8 for the
    // outer, 9 for the stream. A window that was too wide, or not restored after the inner read,
    // would move a number to the wrong owner.
    out.m_inner.m_values = {5, 6, 7};
    out.m_after = 8;
    BlobStream writer;
    ASSERT_TRUE(writer.Write(&out));
    ASSERT_TRUE(writer.WriteUInt32(9));
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    Outer in;
    ASSERT_TRUE(reader.Read(in));
    EXPECT_EQ(in.m_inner.m_values, (std::vector<unsigned int>{5, 6, 7}));
    EXPECT_EQ(in.m_after, 8u);
    unsigned int next = 0;
    ASSERT_TRUE(reader.ReadUInt32(next));
    EXPECT_EQ(next, 9u);
}

TEST(BlobStreamSerializable, AnObjectThatRefusesFailsTheReadAndConsumesNothing) {
    class Refuser : public Pair {
      public:
        bool Deserialize(BlobStream& stream) override {
            unsigned int value = 0;
            // One slot is consumed before the refusal, so the stream has a position that it must
            // put back.
            stream.ReadUInt32(value);  // reads part of its content, then gives up
            return false;
        }
    };
    BlobStream writer;
    Pair out("Pair", 1, "one");
    ASSERT_TRUE(writer.Write(&out));
    const ExactBuffer buffer(writer.Written());
    BlobStream reader = buffer.Reader();
    Refuser refuser;
    EXPECT_FALSE(reader.Read(refuser));
    // Back at the tag of the object, not at the point where Deserialize gave up.
    EXPECT_EQ(reader.Remaining(), writer.Written().size());
    Pair in;
    EXPECT_TRUE(reader.Read(in));  // the whole blob is still there to read
    EXPECT_EQ(in.m_text.text(), CharString("one"));
}

TEST(BlobStreamSerializable, AFailedWriteLeavesNothingBehind) {
    class Failing : public Pair {
      public:
        // Has valid bytes in the stream by the time it fails, so tag, length and partial content
        // all have to be removed again.
        bool Serialize(BlobStream& stream) override {
            stream.WriteUInt32(1);  // writes part of its content, then fails
            return false;
        }
    };
    BlobStream writer;
    ASSERT_TRUE(writer.WriteUInt32(1));
    // A copy and not a reference, because the writer's own buffer changes during the failed
    // writes.
    const Bytes before = writer.Written();
    Failing failing;
    EXPECT_FALSE(writer.Write(&failing));
    // The cast names the overload for objects. A null object is refused like a failed one and
    // writes nothing.
    EXPECT_FALSE(writer.Write(static_cast<ISerializable*>(nullptr)));
    EXPECT_EQ(writer.Written(), before);
}

TEST(SimpleSerializable, WritesOneValueAndReadsItUnlessReadOnly) {
    DynVar keys;
    keys.append(VeloIdentifierVar(1, 2, 3, 4, 5, 6));
    keys.append(VeloIdentifierVar(1, 7, 8, 9, 10, 11));
    // Holds a pointer to keys, which must outlive it. The value is given as a Variable, so its
    // kind is settled by the object behind the pointer.
    SimpleSerializable<Variable, s_NameCVariant> out(&keys, true);
    CharString tag;
    out.GetTag(tag);
    // The tag comes from the second template argument, so writer and reader must use the same one.
    EXPECT_EQ(tag, CharString("CVariant"));
    BlobStream writer;
    ASSERT_TRUE(writer.Write(&out));  // read-only still writes
    const ExactBuffer buffer(writer.Written());

    BlobStream reader = buffer.Reader();
    DynVar readOnlyTarget;
    SimpleSerializable<Variable, s_NameCVariant> readOnly(&readOnlyTarget, true);
    EXPECT_FALSE(reader.Read(readOnly));
    EXPECT_TRUE(readOnlyTarget.empty());
    EXPECT_EQ(reader.Remaining(), writer.Written().size());

    // The tag matches and the object may be read into, but the content is a list and the target a
    // text, so the failure comes from the value itself.
    TextVar wrongKind;
    SimpleSerializable<Variable, s_NameCVariant> wrong(&wrongKind, false);
    EXPECT_FALSE(reader.Read(wrong));

    DynVar target;
    SimpleSerializable<Variable, s_NameCVariant> in(&target, false);
    // The two failed reads before this one left the position at the start, so the list can still
    // be read in full.
    ASSERT_TRUE(reader.Read(in));
    EXPECT_TRUE(target == keys);
    EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace
