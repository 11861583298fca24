#include "tulmex_ombrel/api/render_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::api {
namespace {

std::vector<http::SharedPiece> text_of(std::size_t bytes) {
    return {std::make_shared<const std::string>(bytes / 2, 'a'),
            std::make_shared<const std::string>(bytes - bytes / 2, 'b')};
}

RenderCache::Key key(std::string workflow, std::string node, std::string output = "output") {
    return {std::move(workflow), std::move(node), std::move(output)};
}

// The least recently used text goes first when the budget is full; a use counts as recent.
TEST(RenderCache, LeastRecentlyUsedGoesFirst) {
    RenderCache cache(100);
    auto source = std::make_shared<int>(0);
    cache.keep(key("w", "a"), source, text_of(40));
    cache.keep(key("w", "b"), source, text_of(40));
    ASSERT_TRUE(cache.find(key("w", "a"), source));
    cache.keep(key("w", "c"), source, text_of(40));  // b goes: a was used since
    EXPECT_TRUE(cache.find(key("w", "a"), source));
    EXPECT_FALSE(cache.find(key("w", "b"), source));
    EXPECT_TRUE(cache.find(key("w", "c"), source));
    EXPECT_EQ(cache.bytes(), 80u);
    EXPECT_EQ(cache.hits(), 3u);
    cache.keep(key("w", "a"), source, text_of(100));  // replaces a, and then takes it all
    EXPECT_EQ(cache.entries(), 1u);
    EXPECT_EQ(cache.bytes(), 100u);
    cache.keep(key("w", "d"), source, text_of(101));  // larger than the budget: not kept
    EXPECT_FALSE(cache.find(key("w", "d"), source));
    EXPECT_EQ(cache.entries(), 1u);
}

// A text is tied to the object it was made from: another object, or the same one gone, misses.
TEST(RenderCache, TextBelongsToItsSource) {
    RenderCache cache(1000);
    auto source = std::make_shared<int>(0);
    cache.keep(key("w", "a"), source, text_of(10));
    EXPECT_FALSE(cache.find(key("w", "a"), std::make_shared<int>(0)));
    EXPECT_EQ(cache.entries(), 0u);
    cache.keep(key("w", "a"), source, text_of(10));
    std::weak_ptr<int> watch = source;
    source.reset();
    EXPECT_TRUE(watch.expired());  // the cache does not keep the outputs alive
    EXPECT_FALSE(cache.find(key("w", "a"), std::make_shared<int>(0)));
}

TEST(RenderCache, ForgetsANodeOrAWorkflow) {
    RenderCache cache(1000);
    auto source = std::make_shared<int>(0);
    for (const char* w : {"w1", "w2"})
        for (const char* n : {"a", "ab", "b"})
            for (const char* o : {"output", "extra"}) cache.keep(key(w, n, o), source, text_of(5));
    cache.forget_node("w1", "a");
    EXPECT_EQ(cache.entries(), 10u);
    EXPECT_FALSE(cache.find(key("w1", "a", "extra"), source));
    EXPECT_TRUE(cache.find(key("w1", "ab", "output"), source));
    cache.forget_workflow("w2");
    EXPECT_EQ(cache.entries(), 4u);
    EXPECT_TRUE(cache.find(key("w1", "b", "extra"), source));
    EXPECT_EQ(cache.bytes(), 20u);
}

TEST(RenderCache, BudgetSetting) {
    const struct {
        const char* text;
        std::optional<std::size_t> bytes;  // nothing: refused
    } cases[] = {
        {nullptr, std::size_t{256} << 20},
        {"0", 0},
        {" 64 ", std::size_t{64} << 20},
        {"+8", std::size_t{8} << 20},
        {"-1", {}},
        {"1.5", {}},
        {"", {}},
        {"lots", {}},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text ? c.text : "unset";
        if (c.bytes)
            EXPECT_EQ(render_cache_budget(c.text), *c.bytes) << shown;
        else
            EXPECT_THROW(render_cache_budget(c.text), ValueError) << shown;
    }
}

}  // namespace
}  // namespace ombrel::api
