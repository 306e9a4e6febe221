// FourCC predicates (is it ProRes, does it carry alpha, ...) and the codec
// properties: worst-case frame size, usable coded widths, H.264 stream
// comparison.
#include <cctype>
#include <cmath>
#include <cstring>

#include "media/fourcc_sets.h"
#include "qvutil/media.h"

namespace qvfcc {
namespace {

// These must equal kJpeg, kDv50 and kDv25 in fourcc.cpp, since they are tested against the words
// VideoClass returns. Nothing ties the two sets of constants together at build time.
constexpr uint32_t kJpegBit = 0x8000u;
constexpr uint32_t kDv50Bit = 0x2000u;
constexpr uint32_t kDv25Bit = 0x1000u;

constexpr auto kHalfFloat = MakeSet({"ACcc", "ACcg", "ACct", "ACS1", "ACS2", "fl16"});
// Membership also decides the frame size: these codes are counted at four bytes per pixel whatever
// depth the caller passes.
constexpr auto kBayer = MakeSet({
    "01HW", "21CI", "21HA", "21HW", "2YBC", "41BA", "41HA", "61BA", "8IOI", "AIOI",
    "BGGR", "bggr", "cBRG", "cGGB", "cGGR", "cRBG", "GBRG", "gbrg", "GRBG", "grbg",
    "K2CI", "k2is", "PBYR", "RGGB", "rggb", "RYBC", "RYBD", "RYBP", "VPCI", "X2CI",
});
// Added to the Bayer codes by fccCanDecodeTo16 only; "CRAW" can decode to 16 bits but answers 0 to
// fccIsBayer.
constexpr auto kDecodeTo16Extra = MakeSet({"avcV", "CRAW", "craw"});
// Alpha is judged by the code alone, with no bit depth to consult: "raw " answers 1 at every
// depth. Of the small numeric codes, 0, 3 and 32 are listed while 1 and 2 are not.
constexpr auto kAlpha = MakeSet({
    0u,     3u,     32u,    " BID", " WAR", ".SGI", "8BPS", "ABGR", "AGBp", "AGRp", "ap4h", "AVUI",
    "b64a", "BG64", "BGRA", "BGRf", "flic", "frgb", "GBAp", "GRAp", "png ", "raw ", "RG64", "RGBA",
    "RGBf", "rle ", "smc ", "tga ", "tiff", "v308", "v408", "v410", "VU64", "VUYA", "WRAW", "WRLE",
});
constexpr auto k8BitD1Yuv = MakeSet({
    "2A1I",
    "2A1P",
    "2A7P",
    "2Vuy",
    "2vuy",
    "2YUY",
    "UYJA",
    "UYVY",
    "VNUY",
    "VNYU",
    "vuyc",
    "YVYU",
    0x8800001Eu,
    0x8810001Eu,
});
// All but "xi30" and "xi48" are in kH264 too. Those two are why functions that accept both
// families must ask both sets.
constexpr auto kAvcIntra = MakeSet({
    "ai12", "ai13", "ai15", "ai16", "ai1p", "ai1q", "ai22", "ai23", "ai25", "ai26",
    "ai2p", "ai2q", "ai52", "ai53", "ai55", "ai56", "ai5p", "ai5q", "xi30", "xi48",
});
// This set and the next two are nested: the JFIF codes are all in the black-line set, and those
// are all in the JPEG set. The host-private rules of the three predicates keep the same nesting.
constexpr auto kAvidBlackLine = MakeSet({"AVDJ", "avr ", "AVRn", "JMVT", 0x6770EAEDu});
constexpr auto kAvidJfif = MakeSet({"AVDJ", 0x6770EAEDu});
constexpr auto kAvidJpeg = MakeSet({"AVDJ", "avr ", "AVRn", "JMVT", "nRVA", "nrva", 0x6770EAEDu});
constexpr auto kCanonRaw = MakeSet({"CRAW", "craw"});
// Wider than kStereoCineForm by "CF32", which is therefore sized by depth as a single picture
// rather than as stereo.
constexpr auto kCineForm = MakeSet({"CF32", "CF3D", "CFHD", "DHFC", "dhfc"});
constexpr auto kCineFormRaw = MakeSet({"3RYB", "BYR2"});
constexpr auto kCompressedAudio = MakeSet({".mp3", "aac ", "ac-3", "mp4a"});
// Not a subset of kJpeg2000: "K22J" and "K42J" answer to both predicates, "ID2J" and "SD2J" to
// fccIsDCI alone.
constexpr auto kDci = MakeSet({"ID2J", "K22J", "K42J", "SD2J"});
constexpr auto kDnxhd = MakeSet({
    "AV10",
    "AVd0",
    "AVd2",
    "AVd3",
    "AVd4",
    "AVd5",
    "AVd6",
    "AVd7",
    "AVd8",
    "AVd9",
    "AVdn",
    "dn1i",
    "dn1p",
    "dn7p",
    "dnrA",
    "dnx4",
    "dnxh",
    "NDVA",
});
// "dnrA" is in this set and in kDnxhd, so the two predicates do not exclude each other.
constexpr auto kDnxhr = MakeSet({"AVdh", "dnrA", "dnrh", "dnrl", "dnrq", "dnrs"});
constexpr auto kDpx = MakeSet({"L10R", "L1FR", "L40R", "L4FR", "R01L", "R04L", "R10g", "R10k", "RF1L", "RF4L"});
constexpr auto kDolbyVision = MakeSet({"dv00", "dv01", "dv02", "dv03", "dv04", "dv05", "dv06"});
constexpr auto kDv100 = MakeSet({"AVd1", "dhvd", "dv1n", "dv1p", "dvh2", "dvh3", "dvh5", "dvh6", "dvhp", "dvhq"});
// Beside the codes whose class word carries the DV25 or DV50 bit.
constexpr auto kDv25Extra = MakeSet({"AV2d", "dvfn", "dvfp"});
constexpr auto kDv50Extra = MakeSet({"AVdv", "dv5n", "dv5p"});
constexpr auto kHdcamSr = MakeSet({"HDS4", "HDSR"});
constexpr auto kHevc = MakeSet({"562H", "dvh1", "dvhe", "hev1", "hvc1", "hvcA", "hvca", "hvcr"});
constexpr auto kImx = MakeSet({"01Dm", "03Dm", "04Dm", "AVmp", "mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p"});
constexpr auto kJpeg2000 = MakeSet({"2VDA", "_G2J", "C2JM", "c2jm", "K22J", "K2JL", "K42J", "mj2c", "mjp2", "VG2J"});
// Every code except "jpxc" is also in exactly one of the RGB and YUV sets below, so "jpxc" is JPEG
// XS with neither colour answer.
constexpr auto kJpegXsFirst = MakeSet({"jpxc", "jxrh", "jxrl", "jxrm", "jxyl", "jxym"});
constexpr auto kJpegXsSecondExtra = MakeSet({"jxs ", "jxsi", "jxss"});
constexpr auto kJpegXsRgb = MakeSet({"jxrh", "jxrl", "jxrm"});
constexpr auto kJpegXsYuv = MakeSet({"jxyl", "jxym"});
constexpr auto kLogExtra = MakeSet({"AF1L", "AR1L", "L1FA", "L1RA", "r10g", "r10k"});
// Contains all of kImx and kXdcam. A code added to either belongs here as well to keep that true,
// and in kMpeg2Frame if it shares their fixed worst case.
constexpr auto kMpeg = MakeSet({
    "01Dm", "03Dm", "04Dm", "107M", "10gm", "1cgm", "20gm", "2cgm", "2gpm", "52cm", "52vm", "53cm", "53vm", "71cm",
    "71vm", "AVmp", "gepm", "hdv1", "hdv2", "hdv3", "hdv4", "hdv5", "hdv6", "hdv7", "hdv8", "hdv9", "hdva", "m2v1",
    "m701", "mp2v", "mpg2", "mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p", "SEMM", "semm", "vgpm", "xd59", "xd5a",
    "xd5b", "xd5c", "xd5d", "xd5e", "xd5f", "xd5O", "xd60", "xdh2", "xdhd", "xdv0", "xdv1", "xdv2", "xdv3", "xdv4",
    "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvb", "xdvc", "xdvd", "xdve", "xdvf",
});
constexpr auto kProRes = MakeSet({"ap4h", "ap4x", "apch", "apcn", "apco", "apcs"});
constexpr auto kRgb16 = MakeSet({"AB64", "AR64", "BG48", "BG64", "BGRf", "RG48", "RG64", "RGBf"});
constexpr auto kRawRgb = MakeSet({0u, " BID", " WAR", "ABGR", "elrm", "raw ", "TBGR"});
constexpr auto kSonyRaw = MakeSet({"SF55", "SF65", "SF6H", "TOCN", "XOCN"});
constexpr auto kStereoCineForm = MakeSet({"CF3D", "CFHD", "DHFC", "dhfc"});
constexpr auto kUnc3d = MakeSet({"3d08", "3d10", "3d30", "3d32", "3dBG", "3dGB", "3dGR", "3dRG"});
constexpr auto kXavc = MakeSet({"aiv_", "aivI", "aivx", "xav4", "xavc", "xavs"});
constexpr auto kXdcam = MakeSet({
    "hdv1", "hdv2", "hdv3", "hdv4", "hdv5", "hdv6", "hdv7", "hdv8", "hdv9", "hdva", "m2v1", "mp2v", "xd59",
    "xd5a", "xd5b", "xd5c", "xd5d", "xd5e", "xd5f", "xd5O", "xd60", "xdh2", "xdhd", "xdv0", "xdv1", "xdv2",
    "xdv3", "xdv4", "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvb", "xdvc", "xdvd", "xdve", "xdvf",
});
constexpr auto kYCbCr10 = MakeSet({"012v", "444Y", "v210", "v21a"});
constexpr auto kYCbCr8 = MakeSet({
    "024I", "21VY", "224P", "2A1I", "2A1P", "2A7P", "2vua", "2Vuy", "2vuy", "2YUY", "CYDH",
    "HDYC", "P224", "UYVY", "VNUY", "VNYU", "vuyc", "VUYI", "yuV2", "yuv2", "YVYU",
});
constexpr auto kH264 = MakeSet({
    "1cva", "462H", "462h", "462i", "462X", "462x", "a264", "ai12", "ai13", "ai15", "ai16", "ai1p", "ai1q", "ai22",
    "ai23", "ai25", "ai26", "ai2p", "ai2q", "ai52", "ai53", "ai55", "ai56", "ai5p", "ai5q", "aiv_", "aivI", "AVC1",
    "avc1", "avc4", "avca", "avcU", "avcV", "AVin", "avin", "avLT", "I264", "mp4v", "wrtc", "xav4", "xavc", "xavs",
});
// Independent of the YCrCb preference: "apch" is in both lists and answers 1 to both questions.
constexpr auto kPrefersV210 = MakeSet({
    "012v", "444Y", "562H", "_G2J", "a264", "ai12", "ai13", "ai15", "ai16", "ai1p", "ai1q", "ai22", "ai23",
    "ai25", "ai26", "ai2p", "ai2q", "ai52", "ai53", "ai55", "ai56", "ai5p", "ai5q", "aiv_", "ap4h", "ap4x",
    "apch", "apcn", "apco", "apcs", "aprh", "AV10", "avc4", "avca", "avcU", "avcV", "AVd4", "AVd7", "AVin",
    "avLT", "AVx5", "CFHD", "DHFC", "dhfc", "dnrq", "dvhe", "HDSR", "hvcA", "hvca", "jxyl", "jxym", "v175",
    "V210", "v210", "v21a", "VG2J", "xav4", "xavc", "xi30", "xi48", "Y10g", "ybrA",
});
// Only the codes that fccPrefersYCrCb accepts on their own account; it also accepts whole families
// through their sets.
constexpr auto kPrefersYCrCbOwn = MakeSet({
    "01VR", "024I", "02VR", "03VR", "04VR", "05vd", "05XD", "05xd", "0LOC", "0VI3", "14PA", "14PM", "162H",
    "162M", "1GPM", "1HVD", "1LOC", "1SSM", "1vgm", "1VI3", "1VID", "1VMW", "21VY", "24PA", "24PM", "2A1I",
    "2A1P", "2A7P", "2CST", "2GPM", "2SSM", "2vgm", "2VI3", "2VID", "2VMW", "2Vuy", "2vuy", "2YUY", "31VR",
    "34PM", "362H", "362M", "3GPM", "3VID", "3VMW", "462A", "4GPM", "4VID", "52vd", "5VID", "61YU", "6VID",
    "_G2J", "ap4h", "ap4x", "apch", "apcn", "apco", "apcs", "AV2d", "AVd0", "AVd1", "AVd2", "AVd3", "AVd5",
    "AVd6", "AVd8", "AVd9", "AVdv", "AVx5", "CFHD", "DHFC", "dhfc", "DHVD", "dhvd", "DIV1", "DIV2", "DIV3",
    "DIV4", "DIV5", "DIV6", "DIVX", "divx", "dn1i", "dn1p", "dn7p", "dnrh", "dnrl", "dnrs", "dnxh", "dsvd",
    "dv1n", "dv1p", "dv5n", "dv5p", "dvc ", "dvcp", "dvfn", "dvfp", "dvh2", "dvh3", "dvh5", "dvh6", "dvhp",
    "dvhq", "DVI3", "dvpn", "dvpp", "DX50", "dx50", "FVDM", "HDSR", "jxyl", "jxym", "PVMW", "S4PM", "UYVY",
    "v210", "v21a", "V4PM", "VG2J", "VNUY", "VNYU", "vuyc", "VUYI", "XVI3", "xvid", "Y10g", "yuV2", "YVYU",
});

// DVCPRO HD codes whose 1920 and 1280 lines are stored narrower.
constexpr auto kDvcproHdNarrow = MakeSet({"AVd1", "dhvd", "dv1n", "dv1p", "dvh5", "dvh6", "dvhp"});

// Goes through the class word, so host-private codes that are not plain YUV count as JPEG without
// being listed.
bool Jpeg(uint32_t c) { return (VideoClass(c) & kJpegBit) != 0; }
bool HostPrivate(uint32_t c) { return IsHostPrivate(c); }
// The host-private test uses the code as given, while the range test ignores the flag, so a code
// gets the same range answer with or without it. The range is inclusive: 0x8800001F and 0x88000024
// are in, 0x8800001E is out.
bool HostPrivateJfif(uint32_t c) {
  const uint32_t low = c & ~kHostPrivateFlag;
  return IsHostPrivate(c) && low >= 0x8800001Fu && low <= 0x88000024u;
}

// The class word covers codes such as "dvcp"; the extra set adds those whose class word lacks the
// DV25 bit.
bool Dv25(uint32_t c) { return (VideoClass(c) & kDv25Bit) != 0 || kDv25Extra.Has(c); }
bool Dv50(uint32_t c) { return (VideoClass(c) & kDv50Bit) != 0 || kDv50Extra.Has(c); }
bool Log(uint32_t c) { return kDpx.Has(c) || kLogExtra.Has(c); }
bool Unc3d(uint32_t c) { return kUnc3d.Has(c); }
// Checked first when sizing a frame, so "CFHD" is always given room for two pictures.
bool Stereo(uint32_t c) { return kUnc3d.Has(c) || kStereoCineForm.Has(c); }

// ---- worst-case frame size ----

constexpr auto kTwoBytesPerPixel = MakeSet({
    "2A1I", "2A1P", "2A7P", "2VDA", "2Vuy", "2vuy", "2YUY", "ap4h", "ap4x",      "apch",      "apcn",
    "apco", "apcs", "aprh", "C2JM", "dnrh", "dnrl", "dnrq", "dnrs", "K22J",      "K2JL",      "K42J",
    "mjp2", "UYJA", "UYVY", "VG2J", "VNUY", "VNYU", "vuyc", "YVYU", 0x8800001Eu, 0x8810001Eu,
});
// Rows of these codes are padded to whole groups of pixels, so their size cannot be a plain
// bytes-per-pixel product.
constexpr auto kV210Layout = MakeSet({"v210", "_G2J"});
constexpr auto kDv25Frame = MakeSet({"52vd", "AV2d", "dsvd", "dvc ", "dvcp", "dvfn", "dvfp", "dvpn", "dvpp"});
constexpr auto kDv50Frame = MakeSet({"05vd", "AVdv", "dv5n", "dv5p"});
// Kept out of kFixedSizes because their size depends on both the height and the frame rate.
constexpr auto kDv100ByRate = MakeSet({"1HVD", "AVd1", "DHVD", "dhvd", "FVDM"});
constexpr auto kMpeg2Frame = MakeSet({
    "01Dm", "03Dm", "04Dm", "1cgm", "1vgm", "2cgm", "2vgm", "52cm", "52vm", "53cm", "53vm", "71cm",
    "71vm", "AVmp", "hdv1", "hdv2", "hdv3", "hdv4", "hdv5", "hdv6", "hdv7", "hdv8", "hdv9", "hdva",
    "m2v1", "mp2v", "mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p", "xd59", "xd5a", "xd5b", "xd5c",
    "xd5d", "xd5e", "xd5f", "xd5O", "xd60", "xdh2", "xdhd", "xdv0", "xdv1", "xdv2", "xdv3", "xdv4",
    "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvb", "xdvc", "xdvd", "xdve", "xdvf",
});

// Codes whose worst case is one fixed size.
struct FixedSize {
  uint32_t code;
  uint32_t bytes;
};
// Applies whatever width, height, depth and rate are passed, even a negative height. A code whose
// size varies must be handled by a branch of MaxFrameSize instead.
constexpr FixedSize kFixedSizes[] = {
    {Fcc("dv1n"), 480000}, {Fcc("dvh3"), 480000}, {Fcc("dvh6"), 480000},  {Fcc("dv1p"), 576000}, {Fcc("dvh2"), 576000},
    {Fcc("dvh5"), 576000}, {Fcc("dvhp"), 240000}, {Fcc("dvhq"), 288000},  {Fcc("AV10"), 917504}, {Fcc("AVd3"), 917504},
    {Fcc("AVd4"), 917504}, {Fcc("AVd6"), 917504}, {Fcc("AVd2"), 606208},  {Fcc("AVd5"), 606208}, {Fcc("AVd7"), 458752},
    {Fcc("AVd8"), 458752}, {Fcc("AVd9"), 303104}, {Fcc("AVd0"), 1257063}, {Fcc("ai12"), 568832}, {Fcc("ai15"), 568832},
    {Fcc("ai16"), 568832}, {Fcc("ai13"), 472576}, {Fcc("ai1p"), 236544},  {Fcc("ai1q"), 284672}, {Fcc("ai22"), 944640},
    {Fcc("ai23"), 944640}, {Fcc("ai25"), 944640}, {Fcc("ai26"), 944640},  {Fcc("ai2p"), 944640}, {Fcc("ai2q"), 944640},
    {Fcc("ai52"), 140800}, {Fcc("ai5q"), 140800}, {Fcc("ai53"), 232960},  {Fcc("ai56"), 232960}, {Fcc("ai55"), 281088},
    {Fcc("ai5p"), 116736},
};

// Stands for a size that does not fit (a negative height has none).
constexpr uint64_t kNoFit = UINT64_MAX;

// The worst case in 64 bits; kNoFit when a product passes 2^64.
uint64_t MaxFrameSize(uint32_t code, uint64_t w, int32_t height, int32_t depth, uint32_t rate) {
  // Widened so that a negative height can be recognised before it is converted to unsigned, where
  // it would become a huge number.
  const int64_t h = height;
  // Every product is checked: a wrapped size would be small, and a host
  // would allocate a frame from it.
  auto times = [](uint64_t a, uint64_t b) {
    uint64_t r;
    // The builtin reports overflow and leaves a wrapped value in r, which must not be used in that
    // case.
    return __builtin_mul_overflow(a, b, &r) ? kNoFit : r;
  };
  // A 32-bit width times a non-negative 32-bit height stays below 2^63, so this product itself
  // fits; the multiplication by bytes per pixel is the one that can overflow.
  const uint64_t wh = h < 0 ? kNoFit : times(w, static_cast<uint64_t>(h));
  auto area = [&](uint64_t bytes_per_pixel) { return wh == kNoFit ? kNoFit : times(wh, bytes_per_pixel); };
  if (Stereo(code)) {
    // Twice the single-picture sizes used at the end of this function. At 1920 by 1080 and depth
    // 24 that is 12441600 bytes instead of 6220800.
    switch (depth) {
      case 12:
      case 24:
        return area(6);
      case 48:
        return area(12);
      case 64:
        return area(16);
      default:
        return area(8);
    }
  }
  if (kBayer.Has(code)) return area(4);
  if (kTwoBytesPerPixel.Has(code)) return area(2);
  // Rounds the width up to a multiple of 48 pixels, each group taking 128 bytes. A width of 1280
  // becomes 1296, so a row takes 3456 bytes and 720 rows take 2488320. Because the padded width is
  // a multiple of 48, the division by 3 is exact.
  if (kV210Layout.Has(code)) return h < 0 ? kNoFit : times((w + 47) / 48 * 48 * 8 / 3, static_cast<uint64_t>(h));
  // Only a height of exactly 576 selects the larger frame; every other height, even zero or a
  // negative one, gets the smaller. The DV50 line below works alike with doubled sizes.
  if (kDv25Frame.Has(code)) return h == 576 ? 144000 : 120000;
  if (kDv50Frame.Has(code)) return h == 576 ? 288000 : 240000;
  if (kDv100ByRate.Has(code)) {
    // The rate is a whole number of frames per second. Height 1080 at 25 gives 576000 and height
    // 720 at 60 gives 240000; a rate of 24 falls on the smaller side.
    const bool pal = rate == 25 || rate == 50;
    if (h == 720) return pal ? 288000 : 240000;
    return pal ? 576000 : 480000;
  }
  if (kMpeg2Frame.Has(code)) return 285696;
  for (const FixedSize& f : kFixedSizes)
    if (f.code == code) return f.bytes;
  // The one DNxHD code whose worst case follows the height, hence its absence from the fixed
  // table.
  if (code == Fcc("AVdn")) return h == 720 ? 458752 : 917504;
  // Reached by every code no branch above has claimed, unknown ones included. Depths not listed,
  // such as 32 or 10, are counted at four bytes per pixel.
  switch (depth) {
    case 24:
      return area(3);
    case 48:
      return area(6);
    case 64:
      return area(8);
    default:
      return area(4);
  }
}

// The H.264 stream description words the comparison reads.
uint32_t Word(const void* record, size_t index) {
  // Copying the bytes lets the record have any alignment. The word is read in the machine's own
  // byte order, and the caller must make sure the record reaches that far.
  uint32_t v;
  std::memcpy(&v, static_cast<const unsigned char*>(record) + index * sizeof(uint32_t), sizeof v);
  return v;
}

}  // namespace
}  // namespace qvfcc

using namespace qvfcc;

uint32_t IsHalfFloat(uint32_t c) { return kHalfFloat.Has(c); }
uint32_t fccCanDecodeTo16(uint32_t c) { return kBayer.Has(c) || kDecodeTo16Extra.Has(c); }

uint32_t fccCanUseWidth(uint32_t code, int32_t coded_width, int32_t target_width) {
  // Codes outside the narrow set must match exactly. For those in it, only the two targets below
  // are accepted: a target of 960 gives 0 even when the coded width is also 960.
  if (!kDvcproHdNarrow.Has(code)) return coded_width == target_width;
  // A 1920 line may be stored with 1440 or 1280 samples, and a 1280 line with 960; full width is
  // accepted in both cases.
  if (target_width == 1920) return coded_width == 1440 || coded_width == 1280 || coded_width == 1920;
  if (target_width == 1280) return coded_width == 960 || coded_width == 1280;
  return 0;
}

// The union of the families listed here. HEVC is not among them. "V210" is compared separately
// because sets are case-sensitive and kYCbCr10 has only the lower-case spelling.
uint32_t fccCodecIsBuiltIn(uint32_t c) {
  return Jpeg(c) || Dv25(c) || Dv50(c) || kDv100.Has(c) || k8BitD1Yuv.Has(c) || kH264.Has(c) || kAvcIntra.Has(c) ||
         kDnxhd.Has(c) || kDnxhr.Has(c) || kCineForm.Has(c) || kJpeg2000.Has(c) || Log(c) || kMpeg.Has(c) ||
         kRawRgb.Has(c) || Unc3d(c) || kYCbCr8.Has(c) || kYCbCr10.Has(c) || kBayer.Has(c) || kHdcamSr.Has(c) ||
         kProRes.Has(c) || c == Fcc("V210");
}

uint32_t fccGetMaxFrameSize(uint32_t code, uint32_t width, int32_t height, int32_t bit_depth, uint32_t frame_rate) {
  // 0 when the size does not fit: computed in 32 bits it would wrap to a
  // small number that a host would allocate a frame from.
  const uint64_t bytes = MaxFrameSize(code, width, height, bit_depth, frame_rate);
  // One test covers both a failed product and a size above 32 bits: 40000 by 30000 at four bytes
  // is 4800000000, so the answer is 0. A zero width or height also gives 0 where the size is
  // computed from the area.
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

uint32_t fccHasAlpha(uint32_t c) { return kAlpha.Has(c); }
uint32_t fccIs8BitD1YUV(uint32_t c) { return k8BitD1Yuv.Has(c); }
uint32_t fccIsAVCi(uint32_t c) { return kAvcIntra.Has(c); }
// Accepts every host-private code, whereas fccIsAvidJfif accepts only a short range of them.
uint32_t fccIsAvidBlackLine(uint32_t c) { return kAvidBlackLine.Has(c) || HostPrivate(c); }
uint32_t fccIsAvidJfif(uint32_t c) { return kAvidJfif.Has(c) || HostPrivateJfif(c); }
uint32_t fccIsAvidJpeg(uint32_t c) { return kAvidJpeg.Has(c) || HostPrivate(c); }
uint32_t fccIsBayer(uint32_t c) { return kBayer.Has(c); }
uint32_t fccIsCanonRaw(uint32_t c) { return kCanonRaw.Has(c); }
uint32_t fccIsCineForm(uint32_t c) { return kCineForm.Has(c); }
uint32_t fccIsCineFormRaw(uint32_t c) { return kCineFormRaw.Has(c); }
uint32_t fccIsCompressedAudio(uint32_t c) { return kCompressedAudio.Has(c); }
uint32_t fccIsDCI(uint32_t c) { return kDci.Has(c); }
uint32_t fccIsDNxHD(uint32_t c) { return kDnxhd.Has(c); }
uint32_t fccIsDNxHR(uint32_t c) { return kDnxhr.Has(c); }
uint32_t fccIsDPX(uint32_t c) { return kDpx.Has(c); }
uint32_t fccIsDolbyVision(uint32_t c) { return kDolbyVision.Has(c); }
uint32_t fccIsDv100(uint32_t c) { return kDv100.Has(c); }
uint32_t fccIsDv25(uint32_t c) { return Dv25(c); }
uint32_t fccIsDv50(uint32_t c) { return Dv50(c); }

// Compares byte by byte without regard to letter case, so "AVC1" equals "avc1". The set lookups do
// not do this. Numeric codes are folded as well: 0x41 and 0x61 compare equal.
uint32_t fccIsEqual(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    // The cast keeps just the lowest byte after the shift and makes it non-negative, as tolower
    // requires; a plain char of 0x80 or more could be negative.
    const int x = std::tolower(static_cast<unsigned char>(a >> shift));
    const int y = std::tolower(static_cast<unsigned char>(b >> shift));
    if (x != y) return 0;
  }
  return 1;
}

uint32_t fccIsHDCamSR(uint32_t c) { return kHdcamSr.Has(c); }
uint32_t fccIsHEVC(uint32_t c) { return kHevc.Has(c); }
uint32_t fccIsIMX(uint32_t c) { return kImx.Has(c); }
uint32_t fccIsJPEG2000(uint32_t c) { return kJpeg2000.Has(c); }
uint32_t fccIsJPEGXS(uint32_t c) { return kJpegXsFirst.Has(c); }
// Differs from fccIsJPEGXS above by more than the spelling of its name: it also accepts "jxs ",
// "jxsi" and "jxss".
uint32_t fccIsJpegXS(uint32_t c) { return kJpegXsFirst.Has(c) || kJpegXsSecondExtra.Has(c); }
uint32_t fccIsJpegXSRGB(uint32_t c) { return kJpegXsRgb.Has(c); }
uint32_t fccIsJpegXSYUV(uint32_t c) { return kJpegXsYuv.Has(c); }
uint32_t fccIsLog(uint32_t c) { return Log(c); }
uint32_t fccIsMpeg(uint32_t c) { return kMpeg.Has(c); }
// Says only that the code is not a listed compressed format. Video codes and unknown codes answer
// 1 too, so the caller must already know that it has audio.
uint32_t fccIsPCMAudio(uint32_t c) { return !kCompressedAudio.Has(c); }
uint32_t fccIsProRes(uint32_t c) { return kProRes.Has(c); }
uint32_t fccIsRGB_16(uint32_t c) { return kRgb16.Has(c); }
uint32_t fccIsRawRGB(uint32_t c) { return kRawRgb.Has(c); }
uint32_t fccIsSonyRaw(uint32_t c) { return kSonyRaw.Has(c); }
uint32_t fccIsStereo(uint32_t c) { return Stereo(c); }
uint32_t fccIsUnc3D(uint32_t c) { return Unc3d(c); }
uint32_t fccIsXAVC(uint32_t c) { return kXavc.Has(c); }
uint32_t fccIsXDCam(uint32_t c) { return kXdcam.Has(c); }
uint32_t fccIsYCbCr10(uint32_t c) { return kYCbCr10.Has(c); }
uint32_t fccIsYCbCr8(uint32_t c) { return kYCbCr8.Has(c); }
uint32_t fccIsh264(uint32_t c) { return kH264.Has(c); }

// The families come first and kPrefersYCrCbOwn supplies the rest, so a code added to one of those
// family sets changes this answer too.
uint32_t fccPrefersYCrCb(uint32_t c) {
  return Jpeg(c) || kH264.Has(c) || kHevc.Has(c) || kAvcIntra.Has(c) || kMpeg.Has(c) || kPrefersYCrCbOwn.Has(c);
}

uint32_t fccPrefersv210(uint32_t c) { return kPrefersV210.Has(c); }

// Both records must be readable up to word 272, which is 1092 bytes. A null record is similar to
// nothing, not even to another null.
uint32_t h264IsSimilar(const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Word 271 divides word 272 below, so a zero in either record ends the comparison first. Two
  // identical records with a zero there are therefore not similar.
  const uint32_t ticks_a = Word(a, 271), ticks_b = Word(b, 271);
  if (ticks_a == 0 || ticks_b == 0) return 0;
  if (Word(a, 2) != Word(b, 2)) return 0;
  if (Word(a, 1) != Word(b, 1)) return 0;
  const double rate_a = static_cast<double>(Word(a, 272)) / ticks_a;
  const double rate_b = static_cast<double>(Word(b, 272)) / ticks_b;
  // Rates may differ by up to 1.0 inclusive: 30000/1001 matches 30, and 24 matches 25, but 25 does
  // not match 30. Words 1, 2 and 4 must be equal exactly.
  if (std::fabs(rate_a - rate_b) > 1.0) return 0;
  return Word(a, 4) == Word(b, 4);
}
