// Reads back, through the Windows API, what Explorer shows for a program or a link, so the Wine
// tests can hold it against the shield icon of the build.
//
//   icon_probe <program.exe> <shield.ico>
//       The program's first icon group (the one Explorer shows as its file icon) holds exactly
//       the images of the .ico, byte for byte, and the shell extracts a large and a small icon
//       from it. Prints one line per image; exit code 0 when all of it holds.
//   icon_probe --link <file.lnk>
//       Prints the link's target and its icon location ("<path>,<index>"), one per line.

// windows.h before the shell headers, which need its types.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 1)
struct IconDirEntry {  // an image of a .ico file
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    DWORD offset;
};
struct GroupEntry {  // an image of an icon group resource: the offset becomes a resource id
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

bool read_resource(HMODULE module, LPCWSTR type, LPCWSTR name, std::vector<BYTE>& bytes) {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) {
        return false;
    }
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return false;
    }
    const auto* begin = static_cast<const BYTE*>(data);
    bytes.assign(begin, begin + SizeofResource(module, found));
    return true;
}

BOOL CALLBACK first_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    auto* out = reinterpret_cast<std::wstring*>(found);
    if (IS_INTRESOURCE(name)) {
        *out = L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
    } else {
        *out = name;
    }
    return FALSE;  // the first group is the file icon
}

int probe_program(const wchar_t* program, const wchar_t* icon_file) {
    std::ifstream in(icon_file, std::ios::binary);
    const std::vector<BYTE> ico((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    if (ico.size() < 6 || ico[2] != 1 || ico[3] != 0) {
        std::printf("not an icon file: %s\n", utf8(icon_file).c_str());
        return 2;
    }
    const size_t count = ico[4] | (ico[5] << 8);
    if (ico.size() < 6 + count * sizeof(IconDirEntry)) {
        std::printf("the icon file is cut short\n");
        return 2;
    }

    HMODULE module =
        LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        std::printf("cannot open %s: error %lu\n", utf8(program).c_str(), GetLastError());
        return 2;
    }
    std::wstring group_name;
    EnumResourceNamesW(module, RT_GROUP_ICON, first_name, reinterpret_cast<LONG_PTR>(&group_name));
    std::vector<BYTE> group;
    if (group_name.empty() ||
        !read_resource(module, RT_GROUP_ICON,
                       group_name[0] == L'#' ? MAKEINTRESOURCEW(std::stoi(group_name.substr(1)))
                                             : group_name.c_str(),
                       group)) {
        std::printf("no icon group in %s\n", utf8(program).c_str());
        FreeLibrary(module);
        return 1;
    }
    const size_t group_count = group.size() >= 6 ? (group[4] | (group[5] << 8)) : 0;
    std::printf("group %s: %zu images, the icon file %zu\n", utf8(group_name).c_str(), group_count,
                count);
    bool same = group_count == count && group.size() >= 6 + group_count * sizeof(GroupEntry);

    for (size_t i = 0; same && i < count; ++i) {
        IconDirEntry image;
        std::memcpy(&image, ico.data() + 6 + i * sizeof image, sizeof image);
        const int size = image.width == 0 ? 256 : image.width;
        bool matched = false;
        for (size_t k = 0; k < group_count && !matched; ++k) {
            GroupEntry entry;
            std::memcpy(&entry, group.data() + 6 + k * sizeof entry, sizeof entry);
            if (entry.width != image.width || entry.height != image.height ||
                entry.bit_count != image.bit_count) {
                continue;
            }
            std::vector<BYTE> stored;
            matched = read_resource(module, RT_ICON, MAKEINTRESOURCEW(entry.id), stored) &&
                      image.offset + image.bytes <= ico.size() && stored.size() == image.bytes &&
                      std::memcmp(stored.data(), ico.data() + image.offset, image.bytes) == 0;
        }
        std::printf("%dx%d %u-bit: %s\n", size, size, image.bit_count,
                    matched ? "same" : "missing or different");
        same = same && matched;
    }
    FreeLibrary(module);

    // What the shell makes of it: a large and a small icon from the file's first group.
    HICON large = nullptr;
    HICON small = nullptr;
    const UINT extracted = ExtractIconExW(program, 0, &large, &small, 1);
    std::printf("the shell extracts: %s large, %s small\n", large ? "a" : "no", small ? "a" : "no");
    same = same && extracted > 0 && large != nullptr && small != nullptr;
    if (large) {
        DestroyIcon(large);
    }
    if (small) {
        DestroyIcon(small);
    }
    return same ? 0 : 1;
}

int probe_link(const wchar_t* link) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    int result = 2;
    IShellLinkW* shell_link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shell_link))) &&
        SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(link, STGM_READ))) {
        wchar_t target[MAX_PATH] = {};
        wchar_t icon[MAX_PATH] = {};
        int index = -1;
        shell_link->GetPath(target, MAX_PATH, nullptr, 0);
        shell_link->GetIconLocation(icon, MAX_PATH, &index);
        std::printf("%s\n%s,%d\n", utf8(target).c_str(), utf8(icon).c_str(), index);
        result = 0;
    } else {
        std::printf("cannot read the link %s\n", utf8(link).c_str());
    }
    if (file) {
        file->Release();
    }
    if (shell_link) {
        shell_link->Release();
    }
    CoUninitialize();
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"--link") == 0) {
        return probe_link(argv[2]);
    }
    if (argc == 3) {
        return probe_program(argv[1], argv[2]);
    }
    std::printf("usage: icon_probe <program.exe> <shield.ico> | --link <file.lnk>\n");
    return 2;
}
