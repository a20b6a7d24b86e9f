// The program's Windows resources (app/windows/app.rc), compiled by windres into this test program, as
// Windows itself reads them: the icon group IDI_ICON1 and the manifest's activation context.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

#pragma pack(push, 2)
// Packed to 2 bytes so each entry is 14 bytes, as in an RT_GROUP_ICON resource, where the last
// field is the id of the RT_ICON resource holding the image.
struct GroupIconEntry {
    BYTE width;  // 0 for 256
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
// Six bytes of header come before the entries; entries[1] only marks where the array starts, and
// count gives its length.
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
    GroupIconEntry entries[1];
};
#pragma pack(pop)

TEST(ProgramResources, IconGroupHoldsSixSquareImagesAt32Bits) {
    const HRSRC group = ::FindResourceA(nullptr, "IDI_ICON1", RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* header = static_cast<const GroupIconHeader*>(::LockResource(::LoadResource(nullptr, group)));
    ASSERT_NE(header, nullptr);
    // Type 1 marks icons rather than cursors.
    EXPECT_EQ(header->type, 1);
    ASSERT_EQ(header->count, 6);
    // 6 + 6 * 14 = 90 bytes must be present before the loop reads six entries.
    ASSERT_GE(::SizeofResource(nullptr, group), 6 + 6 * sizeof(GroupIconEntry));

    std::set<int> sizes;
    for (int i = 0; i < header->count; ++i) {
        SCOPED_TRACE(i);
        const GroupIconEntry& entry = header->entries[i];
        // A width byte of 0 stands for 256, which lets the set hold 256 alongside the smaller
        // sizes.
        const int size = entry.width == 0 ? 256 : entry.width;
        sizes.insert(size);
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.bits, 32);
        const HRSRC image = ::FindResourceA(nullptr, MAKEINTRESOURCEA(entry.id), RT_ICON);
        ASSERT_NE(image, nullptr);
        // The byte count in the group must match the image resource it names.
        EXPECT_EQ(::SizeofResource(nullptr, image), entry.bytes);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));
}

// As the window system loads it: by name, at each size, and at the default size as Qt's Windows platform
// does.
TEST(ProgramResources, IconLoadsAtEverySize) {
    const HINSTANCE program = ::GetModuleHandleW(nullptr);
    for (int size : {16, 32, 48, 64, 128, 256, 0}) {
        SCOPED_TRACE(size);
        const auto icon = static_cast<HICON>(
            ::LoadImageW(program, L"IDI_ICON1", IMAGE_ICON, size, size, size ? 0 : LR_DEFAULTSIZE));
        ASSERT_NE(icon, nullptr);
        ICONINFO info = {};
        // GetIconInfo returns colour and mask bitmaps owned by the caller, so the loop deletes
        // them along with the icon.
        ASSERT_TRUE(::GetIconInfo(icon, &info));
        BITMAP colour = {};
        ASSERT_NE(::GetObjectW(info.hbmColor, sizeof colour, &colour), 0);
        const int expected = size ? size : ::GetSystemMetrics(SM_CXICON);
        EXPECT_EQ(colour.bmWidth, expected);
        EXPECT_EQ(colour.bmHeight, expected);
        EXPECT_EQ(colour.bmBitsPixel, 32);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
}

TEST(ProgramResources, ManifestRunsAsInvoker) {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    SIZE_T got = 0;
    // With no handle and no flags, this queries the activation context in effect for the test
    // program, where the manifest's requested run level appears.
    ASSERT_TRUE(::QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext, &level,
                               sizeof level, &got));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);
}

TEST(ProgramResources, ManifestBindsCommonControls6) {
    ACTCTX_SECTION_KEYED_DATA data = {};
    data.cbSize = sizeof data;
    // This succeeds only when the manifest redirects comctl32.dll to an assembly, and it returns a
    // context handle that must be released.
    ASSERT_TRUE(::FindActCtxSectionStringW(FIND_ACTCTX_SECTION_KEY_RETURN_HACTCTX, nullptr,
                                           ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll",
                                           &data))
        << "comctl32.dll is not redirected to an assembly";
    // The detailed record is followed in the same buffer by the strings it points to, so the
    // buffer is given room beyond the struct.
    alignas(8) unsigned char buffer[4096];
    DWORD index = data.ulAssemblyRosterIndex;
    SIZE_T got = 0;
    const BOOL found = ::QueryActCtxW(0, data.hActCtx, &index, AssemblyDetailedInformationInActivationContext,
                                      buffer, sizeof buffer, &got);
    ::ReleaseActCtx(data.hActCtx);
    ASSERT_TRUE(found);
    const auto* assembly = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer);
    const std::wstring identity = assembly->lpAssemblyEncodedAssemblyIdentity;
    EXPECT_EQ(identity.rfind(L"Microsoft.Windows.Common-Controls,", 0), 0u) << identity.c_str();
    EXPECT_NE(identity.find(L"version=\"6."), std::wstring::npos) << identity.c_str();
}

}  // namespace
