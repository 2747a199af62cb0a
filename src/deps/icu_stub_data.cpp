// ICU's data entry point, empty: the layout of ICU's own stub data library,
// which Debian does not ship. The program uses ICU only to lower-case in the
// root locale, whose case properties are compiled into ICU's common library;
// its 30 MB data package (locales, collation, converters, break rules) would
// be read by nothing. A data item asked for is not found in it.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace kivo::deps {

// A common data package whose table of contents is a list of pointers
// ("ToCP"), with no entry.
struct StubCommonData {
  std::uint16_t header_size;
  std::uint8_t magic1;
  std::uint8_t magic2;
  UDataInfo info;
  char padding[8];
  std::uint32_t count;
  std::uint32_t reserved;
  int fake_name_and_data[4];
};

}  // namespace kivo::deps

// ICU wants its data 16-aligned.
extern "C" alignas(16) const kivo::deps::StubCommonData U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     sizeof(UChar),
     0,
     {0x54, 0x6f, 0x43, 0x50},
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {0, 0, 0, 0, 0, 0, 0, 0},
    0,
    0,
    {0, 0, 0, 0},
};
