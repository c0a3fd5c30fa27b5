// The module rows' parameter document, read by both the module queries and the module records.
#include <gtest/gtest.h>

#include "database/ModuleParams.h"

TEST(ModuleParams, MembersReadAsTheirTextsDecimalValue) {
    struct Row {
        const char* text;
        bool ok;
        long addr, param1, param2, param3;
    };
    // Texts are read up to the first character that is no digit, so "40A" gives 40, "x" gives 0
    // and " 5" gives 5. The number 2.9 loses its fraction, true counts as 1, and null, arrays,
    // objects and absent members give 0.
    const Row rows[] = {
        {"{\"addr\":3,\"param1\":150,\"param2\":1,\"param3\":7,\"timeout\":1}\n", true, 3, 150, 1, 7},
        {"{\"addr\":\"12\",\"param1\":\"40A\",\"param2\":\"x\",\"param3\":\" 5\"}", true, 12, 40, 0, 5},
        {"{\"addr\":true,\"param1\":false,\"param2\":null,\"param3\":[1]}", true, 1, 0, 0, 0},
        {"{\"addr\":2.9,\"param1\":-4,\"param2\":{\"a\":1}}", true, 2, -4, 0, 0},
        {"{}", true, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        ModuleParams p;
        // Presetting 99 shows that absent members are written as 0 and not merely left as they
        // were.
        p.addr = p.param1 = p.param2 = p.param3 = 99;
        ASSERT_EQ(r.ok, parse_module_params(r.text, p)) << r.text;
        EXPECT_EQ(r.addr, p.addr) << r.text;
        EXPECT_EQ(r.param1, p.param1) << r.text;
        EXPECT_EQ(r.param2, p.param2) << r.text;
        EXPECT_EQ(r.param3, p.param3) << r.text;
    }
}

TEST(ModuleParams, TextThatIsNoObjectLeavesTheParametersAlone) {
    // Valid JSON of another kind and broken text are treated alike: false is returned and the
    // caller's values stay.
    for (const char* text : {"", "[1,2]", "7", "{\"addr\":", "not json"}) {
        ModuleParams p;
        p.addr = 5;
        p.param3 = 6;
        EXPECT_FALSE(parse_module_params(text, p)) << text;
        EXPECT_EQ(5, p.addr);
        EXPECT_EQ(6, p.param3);
    }
}

TEST(ModuleParams, DeeplyNestedTextIsRefusedNotThrown) {
    // The text is well formed and starts with a usable addr, yet it is refused as a whole, so addr
    // keeps its 5.
    const std::string text = "{\"addr\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    ModuleParams p;
    p.addr = 5;
    EXPECT_FALSE(parse_module_params(text, p));
    EXPECT_EQ(5, p.addr);
}
