/*
 * Runs the list, the hash table and the fixed-capacity vector through short scenarios and compares
 * the state they end in. The list test and the last hash test link nodes embedded in objects that
 * the test itself owns, so an object has to be unlinked before it is freed.
 */
#include <tests/support/runtime.hpp>
#include <xq/array.hpp>
#include <xq/hash.hpp>
#include <xq/list.hpp>

namespace {

struct letter : xq_list_node {
    explicit letter(char c) : value{c} {}
    char value;
};

std::string spell(const xq_list<letter> &list)
{
    std::string word;
    for (const letter &element : list)
        word += element.value;
    return word;
}

TEST(List, MergesAndErasesWhileIterating)
{
    letter a{'a'}, b{'b'}, c{'c'}, d{'d'};
    xq_list<letter> list, other;
    list.push_back(&b);
    other.push_back(&d);
    other.push_front(&c);
    // Moves c and d behind b and empties `other`. The repeated call then merges an empty list,
    // which must change nothing.
    xq_list_merge_last(list, other);
    xq_list_merge_last(list, other);
    other.push_back(&a);
    xq_list_merge_first(list, other);
    EXPECT_EQ(spell(list), "abcd");
    EXPECT_TRUE(other.empty());

    // A copied node starts unlinked, even though b is in the list at this moment.
    const letter copy = b;
    EXPECT_FALSE(copy.linked());

    for (letter &element : list)
        if (element.value != 'c')
            xq_list_erase(&element);
    EXPECT_EQ(spell(list), "c");
    EXPECT_EQ(xq_list_find_node(list, &a), nullptr);
}

TEST(Hash, KeysMatchByCaseOrNot)
{
    xq::test::runtime started;
    int one = 1, two = 2;
    // Each step multiplies by 33 and adds the character: 97 * 33 + 98 = 3299.
    EXPECT_EQ(xq_hash_calc(0, "ab"), 3299u);

    xq_hash_table *exact = xq_hash_create(started.pool(), 0);
    xq_hash_set(started.pool(), exact, std::string{"Key"}, 0, &one);
    xq_hash_set(started.pool(), exact, "key", 0, &two);
    // Setting a null value for a key that is not there adds no entry, so the count stays at two.
    xq_hash_set(started.pool(), exact, "absent", 0, nullptr);
    EXPECT_EQ(xq_hash_count(exact), 2u);
    EXPECT_EQ(xq_hash_get(exact, "Key"), &one);

    xq_hash_table *folded = xq_hash_create(started.pool(), 0);
    xq_hash_set_lower(started.pool(), folded, "Key", 0, &one);
    xq_hash_set_lower(started.pool(), folded, "key", 0, &two);
    // Zero asks for the hash to be computed and handed back; it is that of the lower-case key.
    std::uint32_t hash = 0;
    EXPECT_EQ(xq_hash_get_lower(folded, "KEY", &hash), &two);
    EXPECT_EQ(hash, xq_hash_calc(0, "key"));
    EXPECT_EQ(xq_hash_count(folded), 1u);
}

TEST(Hash, EntriesMayBeFreedWhileIterating)
{
    struct item {
        std::string key;
        xq_hash_entry entry;
    };
    xq::test::runtime started;
    xq_hash_table *table = xq_hash_create(started.pool(), 16);
    for (int i = 0; i < 100; ++i) {
        auto *made = new item{std::to_string(i)};
        xq_hash_set_no_pool(table, made->key, 0, &made->entry, made);
    }

    xq::hash_for_each<item>(table, [&](item *visited) {
        // The entry lies inside the item, so it leaves the table before the delete.
        xq_hash_set_no_pool(table, visited->key, 0, nullptr, nullptr);
        delete visited;
    });
    EXPECT_EQ(xq_hash_count(table), 0u);
}

TEST(FixedVector, RefusesMoreThanItsCapacity)
{
    xq::fixed_vector<int, 4> numbers{1, 3, 4};
    // Inserting 2 at index 1 gives 1, 2, 3, 4 and fills the vector. The two refused calls leave it
    // as it is.
    EXPECT_TRUE(numbers.insert(1, 2));
    EXPECT_FALSE(numbers.push_back(5));
    EXPECT_FALSE(numbers.insert(0, 0));
    numbers.erase(0);
    numbers.erase_if([](int number) { return number == 3; });
    EXPECT_EQ(std::vector(numbers.begin(), numbers.end()), (std::vector{2, 4}));
}

} // namespace
