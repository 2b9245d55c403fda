// SmallVector: elements in the object's own room up to its size, on the heap beyond, with the
// order, copies and moves of a std::vector in both places.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hmi/dyn_var.h"
#include "hmi/small_vector.h"
#include "hmi/velo_identifier_var.h"

using namespace Hmi;

namespace {

using Texts = SmallVector<std::string, 1>;

std::vector<std::string> Contents(const Texts& texts) {
    return {texts.begin(), texts.end()};
}

// Long enough that a copy of the text lives on the heap, so a lost or doubled element shows
// under the sanitizers.
std::string Text(int i) {
    return "element number " + std::to_string(i) + " of a small vector";
}

Texts Filled(int count) {
    Texts texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(Text(i));
    }
    return texts;
}

std::vector<std::string> Expected(int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(Text(i));
    }
    return texts;
}

}  // namespace

TEST(SmallVector, OneElementStaysInPlaceAndMoreMoveToTheHeapInOrder) {
    for (int count : {0, 1, 2, 3, 9}) {
        const Texts texts = Filled(count);
        EXPECT_EQ(texts.inPlace(), count <= 1) << count;
        EXPECT_EQ(texts.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(Contents(texts), Expected(count)) << count;
    }
}

TEST(SmallVector, CopiesAndMovesKeepTheElementsWhereverTheyLive) {
    for (int count : {0, 1, 4}) {
        Texts source = Filled(count);
        const Texts copy(source);
        EXPECT_EQ(Contents(copy), Expected(count)) << count;
        Texts moved(std::move(source));
        EXPECT_EQ(Contents(moved), Expected(count)) << count;
        EXPECT_TRUE(source.empty()) << count;  // NOLINT(bugprone-use-after-move): empty by contract
        EXPECT_TRUE(source.inPlace()) << count;
        source.push_back("reused");  // a moved-from vector takes elements again
        EXPECT_EQ(Contents(source), std::vector<std::string>{"reused"});

        Texts assigned = Filled(2);
        assigned = copy;
        EXPECT_EQ(Contents(assigned), Expected(count)) << count;
        assigned = std::move(moved);
        EXPECT_EQ(Contents(assigned), Expected(count)) << count;
        Texts swapped = Filled(3);
        swapped.swap(assigned);
        EXPECT_EQ(Contents(swapped), Expected(count)) << count;
        EXPECT_EQ(Contents(assigned), Expected(3)) << count;
    }
}

TEST(SmallVector, EraseKeepsTheOrderOfTheOthersAndClearKeepsTheRoom) {
    Texts texts = Filled(4);
    texts.erase(texts.begin() + 1);
    EXPECT_EQ(Contents(texts), (std::vector<std::string>{Text(0), Text(2), Text(3)}));
    texts.erase(texts.end() - 1);
    texts.erase(texts.begin());
    EXPECT_EQ(Contents(texts), std::vector<std::string>{Text(2)});
    const std::size_t room = texts.capacity();
    texts.clear();
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(texts.capacity(), room);

    Texts one = Filled(1);
    one.erase(one.begin());
    EXPECT_TRUE(one.empty());
    EXPECT_TRUE(one.inPlace());
}

TEST(SmallVector, AnElementAppendedFromItselfSurvivesTheMoveToTheHeap) {
    Texts texts = Filled(1);
    ASSERT_EQ(texts.capacity(), 1u);
    texts.push_back(texts.front());  // grows: the argument is the element that moves
    texts.emplace_back(texts.back());
    EXPECT_EQ(Contents(texts), (std::vector<std::string>{Text(0), Text(0), Text(0)}));
    EXPECT_THROW(texts.at(3), std::out_of_range);
}

TEST(SmallVector, MoveOnlyElementsAndKeyListsOfOneOrMoreValues) {
    SmallVector<std::unique_ptr<int>, 1> owned;
    owned.push_back(std::make_unique<int>(1));
    owned.push_back(std::make_unique<int>(2));
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(*owned[0], 1);
    EXPECT_EQ(*owned[1], 2);

    // A key list of one identifier and one of three, copied and compared as values.
    for (std::uint32_t count : {1u, 3u}) {
        DynVar keys;
        for (std::uint32_t i = 0; i < count; ++i) {
            keys.append(VeloIdentifierVar(7, i, 0, 0, 0, 1));
        }
        const DynVar copy(keys);
        EXPECT_TRUE(copy == keys) << count;
        DynVar moved(std::move(keys));
        EXPECT_TRUE(moved == copy) << count;
        ASSERT_EQ(moved.size(), count);
        EXPECT_EQ(static_cast<const VeloIdentifierVar&>(moved.at(count - 1)).component(1),
                  count - 1);
    }
}
