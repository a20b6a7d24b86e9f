// The family registry against the tables it points at and the page that keeps its readers.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "app/families.h"
#include "app/tab_gui.h"
#include "readers/readers.h"

namespace {

TEST(Families, EachRowIsItsConsoleEntryAndThePagesReadersOfItsCode) {
    TabGui page;
    std::set<int> codes;
    for (int i = 0; i < kConsoleCount; ++i) {
        const FamilyRow& row = families()[i];
        SCOPED_TRACE(row.console->label);
        EXPECT_EQ(row.console, &consoles[i]);
        EXPECT_EQ(row.console->code, row.code_value());
        EXPECT_TRUE(codes.insert(row.code_value()).second);
        EXPECT_EQ(find_family(row.code_value()), &row);

        // A new reader is of the same class as the page's own.
        const std::unique_ptr<InfoReader> info(row.readers.new_info());
        const std::unique_ptr<DumpReader> dump(row.readers.new_dump());
        ASSERT_NE(row.readers.page_info(page), nullptr);
        ASSERT_NE(row.readers.page_dump(page), nullptr);
        EXPECT_STREQ(row.readers.page_info(page)->metaObject()->className(), info->metaObject()->className());
        EXPECT_STREQ(row.readers.page_dump(page)->metaObject()->className(), dump->metaObject()->className());
    }
    EXPECT_EQ(find_family(42), nullptr);
}

}  // namespace
