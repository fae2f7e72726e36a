// ctest-labels: s20 s22
// The view modules load from beside the program (here the test program, as in the build tree),
// and a module that is missing or lacks its entry point gives the one line its view shows
// instead.
#include <string>

#include <gtest/gtest.h>

#include "VavevivCode/foundation/ViewModule.hpp"
#include "VavevivCode/inspector/DocumentPdf.hpp"

namespace {

struct Load {
    const char* module;
    const char* entry;
    // Empty when the entry point is found.
    std::string reason;
};

TEST(ViewModule, LoadsBesideTheProgramOrSaysWhyNotInOneLine) {
    const Load rows[] = {
        {vaveviv::app::kDocumentViewsModuleName, vaveviv::app::kCreateDocumentPdfSymbol, ""},
        {vaveviv::app::kDocumentViewsModuleName, "vaveviv_no_such_view",
         "libVavevivCodeDocumentViews.so lacks vaveviv_no_such_view"},
        {"libVavevivCodeNoSuchViews.so", "vaveviv_create_document_pdf",
         "libVavevivCodeNoSuchViews.so is not installed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.module) + " " + row.entry);
        const auto entry = vaveviv::app::loadViewModule(row.module, row.entry);
        if (row.reason.empty()) {
            ASSERT_TRUE(entry.has_value()) << entry.error();
            EXPECT_NE(*entry, nullptr);
        } else {
            ASSERT_FALSE(entry.has_value());
            EXPECT_EQ(entry.error(), row.reason);
        }
    }
}

} // namespace
