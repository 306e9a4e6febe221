// The default configuration set: every setting of the platform and its
// products with its default value, written into a configuration in one pass.
#include <cstring>
#include <string>

#include "config/guard.h"
#include "config/store.h"
#include "file/known_folders.h"
#include "file/path_forms.h"
#include "qvutil/file.h"

// Google's published OAuth2 endpoints (per-host OAuth2 settings).
#define QVCFG_GOOGLE_API_HOST "www.googleapis.com"
// Both hosts have to be macros for string literals: the table joins them to the
// "Quorvex\\OAuth2\\" literal at compile time, which a constant pointer would not allow. The host
// name becomes the last part of the group's key, so each host has a group of its own.
#define QVCFG_GOOGLE_STORAGE_HOST "storage.googleapis.com"
// Both host groups store this same text as their oauth2server value. Like the other string
// defaults it passes through Mapped on its way to the configuration, which leaves text that is no
// Windows folder as it is.
#define QVCFG_GOOGLE_TOKEN_ENDPOINT "https://oauth2.googleapis.com/token"

namespace {

// The kind tells Write which field of a row to read and which of the value calls to use: one for
// numbers, one for text and one for bytes. A new kind needs a case there, since the switch has no
// default and a row of an unknown kind would write nothing.
enum Kind : uint8_t {
  // The value is the row's dword, and its text is not looked at. Most of the table is of this
  // kind, flags and sizes alike; a flag is simply a row with 0 or 1.
  kDword,
  // The value is the row's text, which must not be null because a std::string is built from it. A
  // text that names a folder of the Windows set is stored at its place on this machine, so the
  // stored value can differ from the one in the table.
  kString,
  // Worked out on the running machine when the row is written, so the same table can give
  // different values on two hosts. Getting the value can also make the log folder, as LogName does
  // when the first web folder is absent.
  kLogName,   // DefaultLogName: the web folder's log file
  // Also worked out when the row is written, by looking at which folders exist at that moment. A
  // web folder made later does not change the stored path until the defaults are written again.
  kWebPath,   // HttpDirs Path: the first web folder that exists
  // Both AudioMappingInput and AudioMappingOutput are of this kind and get the same 64 bytes. The
  // row carries no data of its own: the values come from the loop in Write, and entry i holds the
  // single bit i.
  kAudioMap,  // sixteen little-endian 32-bit values 1 << i
  // The text must have at least eight characters, because exactly eight are copied without looking
  // for its end. "HBX Disk" and "KelvaneV", the two texts in the table, are both exactly that
  // long.
  kBytes11,   // eight characters and three zero bytes
};

// One setting with its default. The table fills the fields by position, so their order here is
// part of the table's format: moving a field means changing every row. All members are constants
// or pointers to literals, which lets the whole table be built at compile time and never freed.
struct Row {
  // The full path of the group, with its parts separated by backslashes. It is repeated in each
  // row because Write handles a row by itself and carries no current group from one to the next,
  // so a row can be moved without its heading comment mattering.
  const char* key;
  // Names a setting within its group only. VideoSizeY, for instance, is 32 under HBX\Advanced\VGA
  // and 34 under HBX\Advanced\HBXUNC, and the two are separate settings.
  const char* name;
  // Has to agree with the fields filled in after it: a kString row with a null text would fail
  // when the string is built, while a kDword row with a text would silently store its dword
  // instead.
  Kind kind;
  // Read for kDword rows only, and 0 in the rows of the other kinds. It is unsigned, so a default
  // such as 0xFFFFFFFF is stored with all its bits, and code that treats it as -1 has to do the
  // conversion itself.
  uint32_t dword;
  // Read for kString and kBytes11 rows, and null in the others. The pointer refers to a literal
  // that lives as long as the program, so a row never owns or copies its text.
  const char* text;
};

// In the order the settings are written; a name listed twice in a group is
// written twice and keeps its later value.
constexpr Row kDefaults[] = {
    // HBX\Advanced
    {"HBX\\Advanced", "EnableLargeRW", kDword, 1, nullptr},
    {"HBX\\Advanced", "MatchOutputToClip", kDword, 0, nullptr},
    // HBX\Advanced\Pexil
    {"HBX\\Advanced\\Pexil", "NoInternalAudioVideo", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "SyncPhase", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableWave", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDVS", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableVGA", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableAjaKona", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableBlueFish444", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDecklink", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableAVDirectShow", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableAudio", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableVideo", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "WaveExtensible", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "ProcessorMask", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "CurrentAudioInput", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "AudioMonitor", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "VideoMonitor", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "Superimpose", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "SuperimposeType", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "SuperimposeVGAOnly", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "SmpteAudioEncodeChannel", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "SmpteAudioDecodeChannel", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "SmpteAudioEnabled", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "SmpteAudioRegenerate", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "ForceWaveDriver", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "ShowVITCLines", kDword, 0, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableASIO", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableAntex", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDirectSound", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableViewGraphics", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDigiSuite", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDigiServer", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableMtxUnc", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableVFW", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableVFW", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDVM", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDCxNT", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableKestrum3", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableDigitalRapids", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "Tbc4", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "DisableRealTime", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "AnalogMonitorSDType", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "AnalogMonitorUpMode", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "AnalogMonitorDownMode", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "EnableAudScrub", kDword, 1, nullptr},
    {"HBX\\Advanced\\Pexil", "ProductionMode", kDword, 3, nullptr},
    {"HBX\\Advanced\\Pexil", "MemoryPool", kDword, 0x20000000, nullptr},
    {"HBX\\Advanced\\Pexil", "AnalogMonitorHDType", kDword, 0x80000, nullptr},
    {"HBX\\Advanced\\Pexil", "AnalogMonitorMethod", kDword, 2, nullptr},
    {"HBX\\Advanced\\Pexil", "SuperimposeX", kDword, 240, nullptr},
    {"HBX\\Advanced\\Pexil", "SuperimposeY", kDword, 300, nullptr},
    {"HBX\\Advanced\\Pexil", "MaxFrameUnits", kDword, 5, nullptr},
    // HBX\Advanced\Debug
    {"HBX\\Advanced\\Debug", "ShowInformational", kDword, 0, nullptr},
    {"HBX\\Advanced\\Debug", "UseErrorBox", kDword, 0, nullptr},
    {"HBX\\Advanced\\Debug", "QXTestActive", kDword, 0, nullptr},
    {"HBX\\Advanced\\Debug", "UseWindow", kDword, 0, nullptr},
    {"HBX\\Advanced\\Debug", "DebugLevel", kDword, 0, nullptr},
    {"HBX\\Advanced\\Debug", "ShowWarnings", kDword, 1, nullptr},
    {"HBX\\Advanced\\Debug", "ShowErrors", kDword, 1, nullptr},
    {"HBX\\Advanced\\Debug", "EnableLog", kDword, 1, nullptr},
    {"HBX\\Advanced\\Debug", "EnableList", kDword, 1, nullptr},
    {"HBX\\Advanced\\Debug", "DefaultLogName", kLogName, 0, nullptr},
    // HBX\Advanced\Tessary
    {"HBX\\Advanced\\Tessary", "MaxCompatibility", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary", "OfflineClips", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary", "VitcGenMode", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary", "DefStillLen", kDword, 1, nullptr},
    // HBX\Advanced\Tessary\Omfi
    {"HBX\\Advanced\\Tessary\\Omfi", "UseInternalCodec", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary\\Omfi", "OMFExternalAudioFileType", kDword, 20, nullptr},
    // HBX\Advanced\Tessary\TestPatterns
    {"HBX\\Advanced\\Tessary\\TestPatterns", "ShowTC", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "UBRoll", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "OffsetLtc", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "OffsetVitc", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "TestDuration", kDword, 150, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "TCPositionX", kDword, 120, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "TCPositionY", kDword, 300, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "AmplitudeLeft", kDword, 7500, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "UBLtc", kDword, 0xABCDEF01, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "UBVitc", kDword, 0xF00DBAAD, nullptr},
    {"HBX\\Advanced\\Tessary\\TestPatterns", "AmplitudeRight", kDword, 7500, nullptr},
    // HBX\Advanced\Tessary\Transfer
    {"HBX\\Advanced\\Tessary\\Transfer", "TransferStartTime", kDword, 0, nullptr},
    {"HBX\\Advanced\\Tessary\\Transfer", "TransferEndTime", kDword, 0, nullptr},
    // HBX\Advanced\VGA
    {"HBX\\Advanced\\VGA", "ReduceVGAFrameRate", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "GenlockEnabled", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "Superimpose", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "DXForceSingleBuffer", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "VGAFrameOffset", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "AllowResolutionChanges", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "AllowFrequencyChanges", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "FullScreen", kDword, 0, nullptr},
    {"HBX\\Advanced\\VGA", "DirectXEnable", kDword, 1, nullptr},
    {"HBX\\Advanced\\VGA", "DXRGBDirect", kDword, 1, nullptr},
    {"HBX\\Advanced\\VGA", "DXRGBOverlay", kDword, 1, nullptr},
    {"HBX\\Advanced\\VGA", "DXYUVOverlay", kDword, 1, nullptr},
    {"HBX\\Advanced\\VGA", "DXYUVDirect", kDword, 1, nullptr},
    {"HBX\\Advanced\\VGA", "DisableFullScreenXO", kDword, 1, nullptr},
    {"HBX\\Advanced\\VGA", "VideoSizeX", kDword, 200, nullptr},
    {"HBX\\Advanced\\VGA", "VideoSizeY", kDword, 32, nullptr},
    {"HBX\\Advanced\\VGA", "VideoSizeW", kDword, 1280, nullptr},
    {"HBX\\Advanced\\VGA", "VideoSizeH", kDword, 986, nullptr},
    {"HBX\\Advanced\\VGA", "VideoAspectRatio", kDword, 20, nullptr},
    // HBX\Advanced\HBXUNC
    {"HBX\\Advanced\\HBXUNC", "DefaultLUTEnable", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DefaultLUTLinear", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DisableBoardReset", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "OverrideVideoSize", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoSizeX", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioHwTimeout", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoHwTimeout", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Use10Bit", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Use36Mhz", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "F2Dominant", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "SwapFields", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ChannelLink", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ForceInputSync", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "RP188OffsetOut", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "RP188OffsetIn", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "RP188LTCPrimary", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioMonitorPair", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioAesEbuBnc", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Audio12Encoded", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EAudioDataChannel", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ForceSoftwareDPX", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ForceSoftwareTIFF", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ForceYUY2", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "UseTimeOfDayTimeCode", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AESEBU", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ForceVTRTC", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DisableRP188", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AllowBadRP188", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DisableTC", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DisableCombinedDMA", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DisableDualLinkOut", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DisableAudioDMA", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "GenlockEnabled", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Force8Channels", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Force64", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Dither8Bit", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "RGBRange", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "RGBRangeDualLink", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "IMXD10CaptureOffset", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioCaptureOffset", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Codec420Type", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DVCodecType", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "RP215ForceOnRead", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "RP215DisableGenerate", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "OverrideBufferLevel", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoMonitor", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Superimpose", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ShowVITCLines", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "OverlapSyncFrames", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "NoInternalAudioVideo", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Force32Pci", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "SyncPhase", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioMonitor", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Ignore801", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AesEbu811", kDword, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EnableStandardDef", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EnableHighDef", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AlphaChromaSource", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "UseBothBoardChannels", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "Film2KMode", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoScale", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EmbeddedAudioIn", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EmbeddedAudioOut", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EmbeddedAudioAuto", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EnableInputCheck", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "PictureLineOrder", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EnableAlpha", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DefaultAlphaHigh", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "BoardsPerChannel", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "UseAjaPreroll", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "DisableChannel2", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EnablePreRead", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioDMAChannel", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "SimultaneousRecordPlay", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "LimitSDI", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "EnableAudScrub", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoChannels", kDword, 1, nullptr},
    {"HBX\\Advanced\\HBXUNC", "MaxCheckBoards", kDword, 8, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoSizeY", kDword, 34, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoSizeW", kDword, 720, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoSizeH", kDword, 486, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoType", kDword, 2, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VideoRate", kDword, 24, nullptr},
    {"HBX\\Advanced\\HBXUNC", "MemoryPool", kDword, 0x20000000, nullptr},
    {"HBX\\Advanced\\HBXUNC", "MultiBoardSyncTimeout", kDword, 200, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VITCLine0", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VITCLine1", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Advanced\\HBXUNC", "VITCLine2", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Advanced\\HBXUNC", "HD2K_Y_Offset", kDword, 238, nullptr},
    {"HBX\\Advanced\\HBXUNC", "HD2K_X_Offset", kDword, 64, nullptr},
    {"HBX\\Advanced\\HBXUNC", "GenlockSource", kDword, 4, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioChannels", kDword, 255, nullptr},
    {"HBX\\Advanced\\HBXUNC", "HDSDSyncSource", kDword, 3, nullptr},
    {"HBX\\Advanced\\HBXUNC", "CurrentAudioInput", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Advanced\\HBXUNC", "SuperimposeX", kDword, 100, nullptr},
    {"HBX\\Advanced\\HBXUNC", "SuperimposeY", kDword, 100, nullptr},
    {"HBX\\Advanced\\HBXUNC", "ProcessorMask", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioMappingInput", kAudioMap, 0, nullptr},
    {"HBX\\Advanced\\HBXUNC", "AudioMappingOutput", kAudioMap, 0, nullptr},
    // HBX\Config
    {"HBX\\Config", "EnableAppPipeServer", kDword, 0, nullptr},
    {"HBX\\Config", "IgnoreDSync", kDword, 0, nullptr},
    {"HBX\\Config", "IgnoreInt", kDword, 0, nullptr},
    {"HBX\\Config", "IgnoreHttpd", kDword, 0, nullptr},
    {"HBX\\Config", "IgnoreExt", kDword, 0, nullptr},
    {"HBX\\Config", "IgnoreNet", kDword, 0, nullptr},
    {"HBX\\Config", "IgnoreCtl", kDword, 0, nullptr},
    {"HBX\\Config", "IgnoreLCDPanel", kDword, 0, nullptr},
    {"HBX\\Config", "DebugChannels", kDword, 0, nullptr},
    {"HBX\\Config", "DisableOpenAllChannels", kDword, 0, nullptr},
    {"HBX\\Config", "EditRecorder", kDword, 0, nullptr},
    {"HBX\\Config", "ShiftPALOneFrame", kDword, 0, nullptr},
    {"HBX\\Config", "DefaultProfileLevel", kDword, 0, nullptr},
    {"HBX\\Config", "DefaultStreamType", kDword, 0, nullptr},
    {"HBX\\Config", "EnableVBIVideoChannel", kDword, 0, nullptr},
    {"HBX\\Config", "StartVorlSDI", kDword, 1, nullptr},
    {"HBX\\Config", "IgnorePandora", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreNewFeature", kDword, 1, nullptr},
    {"HBX\\Config", "AllowIndependentChannelConfigs", kDword, 1, nullptr},
    {"HBX\\Config", "SWJpegFlags", kDword, 1, nullptr},
    {"HBX\\Config", "DefaultChromaType", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreDS", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreQT", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreDPS", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreVCMPG", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreVela2", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreVela", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreStradis", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreOptiMPEG", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreMikrom", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreOpti", kDword, 1, nullptr},
    {"HBX\\Config", "CreatePicons", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreArgus", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreAVKS", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreMPGOpti", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreMPGStradis", kDword, 1, nullptr},
    {"HBX\\Config", "IgnoreMPGVela", kDword, 1, nullptr},
    {"HBX\\Config", "UseCuda", kDword, 1, nullptr},
    {"HBX\\Config", "UseOpenCL", kDword, 1, nullptr},
    {"HBX\\Config", "UseShaders", kDword, 1, nullptr},
    {"HBX\\Config", "DebugVBlank", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Config", "DebugVCross", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Config", "MaxIntChannels", kDword, 4, nullptr},
    {"HBX\\Config", "DefaultBits", kDword, 8, nullptr},
    {"HBX\\Config", "DefaultCompression", kDword, 0x1000000, nullptr},
    {"HBX\\Config", "DefaultHoriz", kDword, 720, nullptr},
    {"HBX\\Config", "DefaultSignalFormat", kDword, 0x1120421D, nullptr},
    {"HBX\\Config", "DefaultVert", kDword, 486, nullptr},
    {"HBX\\Config", "DefaultAudioFrequency", kDword, 48000, nullptr},
    {"HBX\\Config", "DefaultAudioBits", kDword, 16, nullptr},
    {"HBX\\Config", "Ports", kDword, 6, nullptr},
    // HBX\Control0
    {"HBX\\Control0", "EditOn", kDword, 7, nullptr},
    {"HBX\\Control0", "EditOff", kDword, 7, nullptr},
    {"HBX\\Control0", "DisableVTRSerial", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableOdetics", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableLouth", kDword, 0, nullptr},
    {"HBX\\Control0", "Channel", kDword, 0, nullptr},
    {"HBX\\Control0", "ForceDevice", kDword, 0, nullptr},
    {"HBX\\Control0", "Debug", kDword, 0, nullptr},
    {"HBX\\Control0", "PlayFromBumpOffset", kDword, 0, nullptr},
    {"HBX\\Control0", "PauseDelay", kDword, 0, nullptr},
    {"HBX\\Control0", "VDCPAddCueInit", kDword, 0, nullptr},
    {"HBX\\Control0", "UsingClipMaster", kDword, 0, nullptr},
    {"HBX\\Control0", "ReplayMode", kDword, 0, nullptr},
    {"HBX\\Control0", "ReplayCamera", kDword, 0, nullptr},
    {"HBX\\Control0", "UsesMenus", kDword, 0, nullptr},
    {"HBX\\Control0", "GPIEnable", kDword, 0, nullptr},
    {"HBX\\Control0", "IgnoreMulti", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableCmdDMCC", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableCmdVAR", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableCmdProgPlay", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableCmdShuttle", kDword, 0, nullptr},
    {"HBX\\Control0", "UseCF", kDword, 0, nullptr},
    {"HBX\\Control0", "EditUseLastTC", kDword, 0, nullptr},
    {"HBX\\Control0", "StepDelay", kDword, 0, nullptr},
    {"HBX\\Control0", "EnableJogAtPlay", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableEECmds", kDword, 0, nullptr},
    {"HBX\\Control0", "Pal", kDword, 0, nullptr},
    {"HBX\\Control0", "FastAutoEdit", kDword, 0, nullptr},
    {"HBX\\Control0", "TimeCode", kDword, 0, nullptr},
    {"HBX\\Control0", "UserBits", kDword, 0, nullptr},
    {"HBX\\Control0", "ForceLouthTCType", kDword, 0, nullptr},
    {"HBX\\Control0", "TCAllow60Frames", kDword, 0, nullptr},
    {"HBX\\Control0", "In", kDword, 0, nullptr},
    {"HBX\\Control0", "Out", kDword, 0, nullptr},
    {"HBX\\Control0", "AIn", kDword, 0, nullptr},
    {"HBX\\Control0", "AOut", kDword, 0, nullptr},
    {"HBX\\Control0", "Timer1Preset", kDword, 0, nullptr},
    {"HBX\\Control0", "TimerOffset", kDword, 0, nullptr},
    {"HBX\\Control0", "TCPreset", kDword, 0, nullptr},
    {"HBX\\Control0", "UBPreset", kDword, 0, nullptr},
    {"HBX\\Control0", "Head", kDword, 0, nullptr},
    {"HBX\\Control0", "Field", kDword, 0, nullptr},
    {"HBX\\Control0", "EditPhase", kDword, 0, nullptr},
    {"HBX\\Control0", "EditOffset", kDword, 0, nullptr},
    {"HBX\\Control0", "EditAudioAAEnablesAll", kDword, 0, nullptr},
    {"HBX\\Control0", "EditVideoChannelOverride", kDword, 0, nullptr},
    {"HBX\\Control0", "PlayTCReturnOffset", kDword, 0, nullptr},
    {"HBX\\Control0", "DMCSpeed", kDword, 0, nullptr},
    {"HBX\\Control0", "FastPlayTCJam", kDword, 0, nullptr},
    {"HBX\\Control0", "PauseBeforeStop", kDword, 0, nullptr},
    {"HBX\\Control0", "ModeAfterSeek", kDword, 0, nullptr},
    {"HBX\\Control0", "DisablePlayWhileRecord", kDword, 0, nullptr},
    {"HBX\\Control0", "AutoModeJog", kDword, 0, nullptr},
    {"HBX\\Control0", "GreedyVBlank", kDword, 0, nullptr},
    {"HBX\\Control0", "LimitLongNames", kDword, 0, nullptr},
    {"HBX\\Control0", "DisableNonPlaySpeed", kDword, 0, nullptr},
    {"HBX\\Control0", "ComPort", kDword, 1, nullptr},
    {"HBX\\Control0", "DisableKernelDriver", kDword, 1, nullptr},
    {"HBX\\Control0", "BumpUseLastTC", kDword, 1, nullptr},
    {"HBX\\Control0", "JamTC", kDword, 1, nullptr},
    {"HBX\\Control0", "TermClipsWithZeros", kDword, 1, nullptr},
    {"HBX\\Control0", "sendvdcpdeferred", kDword, 1, nullptr},
    {"HBX\\Control0", "EditOn", kDword, 6, nullptr},
    {"HBX\\Control0", "EditOff", kDword, 6, nullptr},
    {"HBX\\Control0", "VDCPDiskPreroll", kDword, 6, nullptr},
    {"HBX\\Control0", "FastForwardSpeed", kDword, 45, nullptr},
    {"HBX\\Control0", "EjectDur", kDword, 2, nullptr},
    {"HBX\\Control0", "Device", kDword, 0xB000, nullptr},
    {"HBX\\Control0", "TCType", kDword, 2, nullptr},
    {"HBX\\Control0", "LouthTCType", kDword, 2, nullptr},
    {"HBX\\Control0", "PrevIn", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Control0", "PrevOut", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\Control0", "Preroll", kDword, 150, nullptr},
    {"HBX\\Control0", "Postroll", kDword, 60, nullptr},
    {"HBX\\Control0", "EEOn", kDword, 6, nullptr},
    {"HBX\\Control0", "EEOff", kDword, 6, nullptr},
    {"HBX\\Control0", "BumpToPlayOffsetFrames", kDword, 10, nullptr},
    {"HBX\\Control0", "BumpToPlayWaitFrames", kDword, 14, nullptr},
    {"HBX\\Control0", "DiskName", kBytes11, 0, "HBX Disk"},
    {"HBX\\Control0", "DeviceID", kBytes11, 0, "KelvaneV"},
    // HBX\External0
    {"HBX\\External0", "ComPort", kDword, 0, nullptr},
    {"HBX\\External0", "Protocol", kDword, 0, nullptr},
    {"HBX\\External0", "DisableLouth", kDword, 0, nullptr},
    {"HBX\\External0", "DisableOdetics", kDword, 0, nullptr},
    {"HBX\\External0", "DisableVTRSerial", kDword, 0, nullptr},
    {"HBX\\External0", "DisableCheckDevice", kDword, 0, nullptr},
    {"HBX\\External0", "Debug", kDword, 0, nullptr},
    {"HBX\\External0", "UseVTREditPreset", kDword, 0, nullptr},
    {"HBX\\External0", "EditPhaseInMs", kDword, 0, nullptr},
    {"HBX\\External0", "EditPhaseInFrames", kDword, 0, nullptr},
    {"HBX\\External0", "EditPhaseOutMs", kDword, 0, nullptr},
    {"HBX\\External0", "EditPhaseOutFrames", kDword, 0, nullptr},
    {"HBX\\External0", "Phase", kDword, 0, nullptr},
    {"HBX\\External0", "IgnoreVTRSeek", kDword, 0, nullptr},
    {"HBX\\External0", "ForceTCType", kDword, 0, nullptr},
    {"HBX\\External0", "EditPhaseIn", kDword, 0, nullptr},
    {"HBX\\External0", "EditPhaseOut", kDword, 0, nullptr},
    {"HBX\\External0", "DisableProlink", kDword, 1, nullptr},
    {"HBX\\External0", "EditMode", kDword, 1, nullptr},
    {"HBX\\External0", "Parity", kDword, 1, nullptr},
    {"HBX\\External0", "StopBits", kDword, 1, nullptr},
    {"HBX\\External0", "PortPlay", kDword, 1, nullptr},
    {"HBX\\External0", "PortCurrent", kDword, 1, nullptr},
    {"HBX\\External0", "MaxLineErrors", kDword, 13, nullptr},
    {"HBX\\External0", "LastTCType", kDword, 2, nullptr},
    {"HBX\\External0", "LastTCSource", kDword, 4, nullptr},
    {"HBX\\External0", "DisableAutoEdit", kDword, 8, nullptr},
    {"HBX\\External0", "BaudRate", kDword, 38400, nullptr},
    {"HBX\\External0", "DataSize", kDword, 8, nullptr},
    {"HBX\\External0", "EditOn", kDword, 4, nullptr},
    {"HBX\\External0", "EditOff", kDword, 4, nullptr},
    {"HBX\\External0", "PlayDelay", kDword, 6, nullptr},
    {"HBX\\External0", "Preroll", kDword, 150, nullptr},
    {"HBX\\External0", "Postroll", kDword, 60, nullptr},
    {"HBX\\External0", "PortRecord", kDword, 129, nullptr},
    {"HBX\\External0", "LastID", kDword, 0xB04B, nullptr},
    // HBX\Internal0
    {"HBX\\Internal0", "EditOn", kDword, 7, nullptr},
    {"HBX\\Internal0", "EditOff", kDword, 7, nullptr},
    {"HBX\\Internal0", "Enabled", kDword, 1, nullptr},
    {"HBX\\Internal0", "VideoChannels", kDword, 1, nullptr},
    {"HBX\\Internal0", "AudioChannels", kDword, 255, nullptr},
    {"HBX\\Internal0", "AudioChannels", kDword, 255, nullptr},
    {"HBX\\Internal0", "PlayDelay", kDword, 6, nullptr},
    {"HBX\\Internal0", "Bits", kDword, 8, nullptr},
    {"HBX\\Internal0", "SignalFormat", kDword, 0x1120421D, nullptr},
    {"HBX\\Internal0", "DATAComPort", kDword, 0, nullptr},
    {"HBX\\Internal0", "DATAProtocol", kDword, 0, nullptr},
    {"HBX\\Internal0", "LastMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "LastPosition", kDword, 0, nullptr},
    {"HBX\\Internal0", "MonitorFiles", kDword, 0, nullptr},
    {"HBX\\Internal0", "SlowMotionType", kDword, 0, nullptr},
    {"HBX\\Internal0", "ReplayMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "SerialEditMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "FrameDropMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "AudioWriteType", kDword, 0, nullptr},
    {"HBX\\Internal0", "UseOldOverlapMethod", kDword, 0, nullptr},
    {"HBX\\Internal0", "DisableDiskSpaceCheck", kDword, 0, nullptr},
    {"HBX\\Internal0", "StopAtVTRExtents", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefTC", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefUB", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefLtcTC", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefLtcUB", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefVitcTC", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefVitcUB", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefCompRateSize", kDword, 0, nullptr},
    {"HBX\\Internal0", "UseFieldFlip", kDword, 0, nullptr},
    {"HBX\\Internal0", "AllowMpegSettings", kDword, 0, nullptr},
    {"HBX\\Internal0", "IFrameStart", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefVTRType", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefLocalMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefRecordInhibit", kDword, 0, nullptr},
    {"HBX\\Internal0", "DefClipMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "NoAudio", kDword, 0, nullptr},
    {"HBX\\Internal0", "NoVideo", kDword, 0, nullptr},
    {"HBX\\Internal0", "RecordFlags", kDword, 0, nullptr},
    {"HBX\\Internal0", "PlayFlags", kDword, 0, nullptr},
    {"HBX\\Internal0", "FilterMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "InfoChannels", kDword, 0, nullptr},
    {"HBX\\Internal0", "ClipMaster", kDword, 0, nullptr},
    {"HBX\\Internal0", "SOMEnable", kDword, 0, nullptr},
    {"HBX\\Internal0", "BufferMode", kDword, 0, nullptr},
    {"HBX\\Internal0", "ForceVGAVideo", kDword, 0, nullptr},
    {"HBX\\Internal0", "proxyaspectratio", kDword, 0, nullptr},
    {"HBX\\Internal0", "proxyhalfrate", kDword, 0, nullptr},
    {"HBX\\Internal0", "proxyheight", kDword, 0, nullptr},
    {"HBX\\Internal0", "proxyscale", kDword, 0, nullptr},
    {"HBX\\Internal0", "proxywidth", kDword, 0, nullptr},
    {"HBX\\Internal0", "Enabled", kDword, 1, nullptr},
    {"HBX\\Internal0", "VideoChannels", kDword, 1, nullptr},
    {"HBX\\Internal0", "DATAParity", kDword, 1, nullptr},
    {"HBX\\Internal0", "DATAStopBits", kDword, 1, nullptr},
    {"HBX\\Internal0", "VideoInputAnalog", kDword, 1, nullptr},
    {"HBX\\Internal0", "VideoOutputAnalog", kDword, 1, nullptr},
    {"HBX\\Internal0", "UseFieldDup", kDword, 1, nullptr},
    {"HBX\\Internal0", "ShareFiles", kDword, 1, nullptr},
    {"HBX\\Internal0", "MpegRefPeriod", kDword, 1, nullptr},
    {"HBX\\Internal0", "FrameBasedCutlist", kDword, 1, nullptr},
    {"HBX\\Internal0", "DeleteGraphs", kDword, 1, nullptr},
    {"HBX\\Internal0", "proxyhalfsize", kDword, 1, nullptr},
    {"HBX\\Internal0", "proxymode", kDword, 1, nullptr},
    {"HBX\\Internal0", "AudioChannels", kDword, 255, nullptr},
    {"HBX\\Internal0", "EditOn", kDword, 4, nullptr},
    {"HBX\\Internal0", "EditOff", kDword, 4, nullptr},
    {"HBX\\Internal0", "PlayDelay", kDword, 6, nullptr},
    {"HBX\\Internal0", "Bits", kDword, 8, nullptr},
    {"HBX\\Internal0", "SignalFormat", kDword, 0x1120421D, nullptr},
    {"HBX\\Internal0", "DATABaudRate", kDword, 38400, nullptr},
    {"HBX\\Internal0", "DATADataSize", kDword, 8, nullptr},
    {"HBX\\Internal0", "VideoInputCurrent", kDword, 256, nullptr},
    {"HBX\\Internal0", "VideoOutputCurrent", kDword, 256, nullptr},
    {"HBX\\Internal0", "AudioInputCurrent", kDword, 1024, nullptr},
    {"HBX\\Internal0", "AudioOutputCurrent", kDword, 1024, nullptr},
    {"HBX\\Internal0", "Compression", kDword, 0x1000000, nullptr},
    {"HBX\\Internal0", "AudioBits", kDword, 16, nullptr},
    {"HBX\\Internal0", "ReplayFrames", kDword, 250, nullptr},
    {"HBX\\Internal0", "MaxSpeed", kDword, 90, nullptr},
    {"HBX\\Internal0", "DefStillLength", kDword, 150, nullptr},
    {"HBX\\Internal0", "RecKBPerSec", kDword, 10000, nullptr},
    {"HBX\\Internal0", "DefaultFrameLoad", kDword, 3, nullptr},
    {"HBX\\Internal0", "DefTCSource", kDword, 4, nullptr},
    {"HBX\\Internal0", "DefTCType", kDword, 2, nullptr},
    {"HBX\\Internal0", "DefaultPiconFrame", kDword, 250, nullptr},
    {"HBX\\Internal0", "MpegGopSize", kDword, 14, nullptr},
    {"HBX\\Internal0", "MpegIFactor", kDword, 4, nullptr},
    {"HBX\\Internal0", "MpegBFactor", kDword, 2, nullptr},
    {"HBX\\Internal0", "MpegPFactor", kDword, 2, nullptr},
    {"HBX\\Internal0", "SOM", kDword, 120, nullptr},
    {"HBX\\Internal0", "CurrentInput", kDword, 8, nullptr},
    {"HBX\\Internal0", "proxycompressiontype", kDword, 0x61766331, nullptr},
    {"HBX\\Internal0", "proxydatarate", kDword, 5000, nullptr},
    {"HBX\\Internal0", "proxyfiletype", kDword, 197, nullptr},
    {"HBX\\Internal0", "DefAudioExt", kString, 0, "wav"},
    {"HBX\\Internal0", "DefStillExt", kString, 0, "tga"},
    {"HBX\\Internal0", "DefStreamExt", kString, 0, "yuv"},
    {"HBX\\Internal0", "DefVideoExt", kString, 0, "yuv"},
    {"HBX\\Internal0", "ClipFile", kString, 0, "C:\\Share\\Clips.log"},
    {"HBX\\Internal0", "TCFile", kString, 0, "C:\\Share\\Default.edl"},
    {"HBX\\Internal0", "FilmFile", kString, 0, ""},
    {"HBX\\Internal0", "EditFile", kString, 0, ""},
    {"HBX\\Internal0", "LastClip", kString, 0, ""},
    {"HBX\\Internal0", "ChannelName", kString, 0, ""},
    {"HBX\\Internal0", "proxydirectory", kString, 0, "C:\\UwAmp\\www\\video\\proxy\\"},
    {"HBX\\Internal0", "Dir", kString, 0, "C:\\UwAmp\\www\\video\\live\\"},
    // HBX\RecordDir
    {"HBX\\RecordDir", "Dir", kString, 0, "C:\\UwAmp\\www\\video\\live\\"},
    // HBX\NetServer
    {"HBX\\NetServer", "AllowRecordDir", kDword, 0, nullptr},
    {"HBX\\NetServer", "PassthroughAuthentication", kDword, 0, nullptr},
    {"HBX\\NetServer", "AddRecordDir", kDword, 1, nullptr},
    {"HBX\\NetServer", "HTTPPort", kDword, 1080, nullptr},
    // HBX\NetServer\FileDirs
    {"HBX\\NetServer\\FileDirs", "Default", kDword, 0, nullptr},
    // HBX\NetServer\HttpDirs
    {"HBX\\NetServer\\HttpDirs", "Default", kDword, 0, nullptr},
    {"HBX\\NetServer\\HttpDirs", "AllowDirListing", kDword, 0, nullptr},
    {"HBX\\NetServer\\HttpDirs", "Writable", kDword, 0, nullptr},
    {"HBX\\NetServer\\HttpDirs", "AllowScripts", kDword, 0, nullptr},
    {"HBX\\NetServer\\HttpDirs", "Path", kWebPath, 0, nullptr},
    {"HBX\\NetServer\\HttpDirs", "DefaultFile", kString, 0, "index.html"},
    {"HBX\\NetServer\\HttpDirs", "UserName", kString, 0, ""},
    {"HBX\\NetServer\\HttpDirs", "Password", kString, 0, ""},
    // HBX\Panel
    {"HBX\\Panel", "OEM", kDword, 0, nullptr},
    {"HBX\\Panel", "ForReplay", kDword, 0, nullptr},
    {"HBX\\Panel", "Enabled", kDword, 1, nullptr},
    {"HBX\\Panel", "EnableVGA", kDword, 1, nullptr},
    {"HBX\\Panel", "BaudRate", kDword, 19200, nullptr},
    {"HBX\\Panel", "ComPort", kDword, 3, nullptr},
    // HBX\SyncChannel
    {"HBX\\SyncChannel", "GPINationalInstruments", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "GPIKestrum", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "GPILpt", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "GPICom", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCWaveID", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCAdrienne", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "TCInIsVTR", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCExtEnable", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCExtChannel", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCEnable", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCOffset", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "GPIEnable", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCHBXChannel", kDword, 0, nullptr},
    {"HBX\\SyncChannel", "LTCWaveDevice", kDword, 0xFFFFFFFF, nullptr},
    {"HBX\\SyncChannel", "GPIDelay", kDword, 5000, nullptr},
    {"HBX\\SyncChannel", "TCType", kDword, 2, nullptr},
    {"HBX\\SyncChannel", "TCSource", kDword, 4, nullptr},
    {"HBX\\SyncChannel", "GPIDelayMS", kDword, 5000, nullptr},
    // Quorvex\PlugIns\QVLiveStills
    {"Quorvex\\PlugIns\\QVLiveStills", "DefaultRate", kDword, 24, nullptr},
    {"Quorvex\\PlugIns\\QVLiveStills", "DefaultScale", kDword, 1, nullptr},
    // Quorvex\PlugIns\QVAdvAudio
    {"Quorvex\\PlugIns\\QVAdvAudio", "AlwaysWriteBroadcastWaveHeader", kDword, 1, nullptr},
    // Quorvex\PlugIns\QTMovie
    {"Quorvex\\PlugIns\\QTMovie", "MonoAudioTracks", kDword, 0, nullptr},
    {"Quorvex\\PlugIns\\QTMovie", "AllowMultiTrackAudio", kDword, 1, nullptr},
    // Quorvex\Advanced
    {"Quorvex\\Advanced", "WriteRTIndexFile", kDword, 1, nullptr},
    // Quorvex\OAuth2\<host>
    {"Quorvex\\OAuth2\\" QVCFG_GOOGLE_API_HOST, "oauth2server", kString, 0, QVCFG_GOOGLE_TOKEN_ENDPOINT},
    {"Quorvex\\OAuth2\\" QVCFG_GOOGLE_STORAGE_HOST, "oauth2server", kString, 0, QVCFG_GOOGLE_TOKEN_ENDPOINT},
};

// A Windows folder of the set (or a path below one) at its place here; any
// other text as it is.
std::string Mapped(const std::string& text) {
  std::string here;
  // The mapped path is used only when the call reports success; otherwise the given text is
  // returned unchanged. A caller can therefore pass any text through here without first finding
  // out whether it is a path, which is how Write treats extensions, addresses and folders alike.
  return qv_file::MapWindowsFolder(text.c_str(), &here) ? here : text;
}

// The empty test comes first so that a candidate built from an unavailable folder counts as absent
// and is never handed to the file layer. WebPath relies on this for the places it leaves empty in
// its list.
bool Exists(const std::string& path) { return !path.empty() && qvOSFileExists(path.c_str()); }

// Chooses between two log locations by whether the first web folder exists. The answer is already
// in this machine's form, so both the test and the folder creation act on the real path and not on
// the Windows spelling.
std::string LogName() {
  // Only the www folder is looked at. When it is there the path below it is returned as it is, and
  // nothing is created in this branch.
  if (Exists(Mapped("C:\\UwAmp\\www"))) return Mapped("C:\\UwAmp\\www\\logs\\default.log");
  // The fallback folder is made before its path is handed out, with any missing parents, so that
  // the log has a place to go. The path ends in a separator because it names the folder itself and
  // not a file in it. The result is not examined: the path below is returned either way.
  MakeDirStructure(Mapped("C:\\Share\\inetpub\\logs\\").c_str());
  // Repeats the folder of the line above with the file name added. The two literals have to change
  // together, or the folder made would not be the one the log is written to.
  return Mapped("C:\\Share\\inetpub\\logs\\default.log");
}

// A folder of the file layer's folder calls, or empty when it cannot be had.
std::string Folder(int32_t (*get)(char*)) {
  // The buffer has the file layer's own path size because the call is given only a pointer, with
  // no length. A smaller buffer here could be overrun without the callee being able to tell.
  char folder[qv_file::kPathSize];
  // 0 is the success code. The buffer is not initialised, so it is read only after a success; any
  // other code gives an empty string, which WebPath takes as the sign to leave out the candidates
  // below that folder.
  return get(folder) == 0 ? std::string(folder) : std::string();
}

// Separate from Folder because qvOSGetConfigDir takes a second argument and so does not fit the
// function pointer type Folder accepts. Otherwise it keeps the same contract: the folder on
// success, an empty string on any failure.
std::string ConfigFolder() {
  char folder[qv_file::kPathSize];
  // The code is tested before the buffer is read, as in Folder, since a failed call may leave the
  // buffer without a terminated string.
  return qvOSGetConfigDir(folder, 0) == 0 ? std::string(folder) : std::string();
}

// Builds the full list of places a web folder may be, in order of preference, and answers the
// first one that exists. All the folder lookups and all the strings are made before the first
// test, so a match at the top of the list does not save the work for the rest.
std::string WebPath() {
  // The candidates append "web" and "inetpub" directly to this folder, so the folder must end in a
  // separator. With "/opt/app/" the first becomes "/opt/app/web"; without the final slash it would
  // be "/opt/appweb", a different place.
  const std::string app = Folder(qvOSGetAppDir);
  // Used for two candidates, inetpub directly in the home folder and then the one below Kelvane.
  // If the home folder cannot be had, both become empty and the search moves on to the later ones
  // instead of probing a path relative to the current folder.
  const std::string home = Folder(qvOSGetHomeDir);
  // Asked for once and kept in a local, like the two above. The candidate built from it comes
  // after the home folder's, so it is chosen only when none of the earlier places exists.
  const std::string config = ConfigFolder();
  // The configuration folder's home-based form is what the folder call gives
  // when told to skip its first source; it is named here rather than asked
  // for, because asking makes the folder, and a probe must not leave a
  // folder in the user's home.
  const std::string candidates[] = {
      Mapped("C:\\UwAmp\\www"),
      Mapped("C:\\Share\\inetpub"),
      app.empty() ? std::string() : app + "web",
      app.empty() ? std::string() : app + "inetpub",
      home.empty() ? std::string() : home + "inetpub",
      home.empty() ? std::string() : home + "Kelvane/inetpub",
      config.empty() ? std::string() : config + "inetpub",
      "/Applications/Varnelto/inetpub",
      "/Applications/varnelto/inetpub",
  };
  // The order of the array is the order of preference. If both the mapped C:\UwAmp\www and the
  // application's web folder exist, the first is stored and the second is never tested. Empty
  // entries fail in Exists and are passed over.
  for (const std::string& c : candidates)
    if (Exists(c)) return c;
  // Reached when no candidate exists. The answer is the second candidate again, as a path to be
  // used once someone creates it: unlike LogName, this function makes no folder.
  return Mapped("C:\\Share\\inetpub");
}

// Turns one row into one value call on the configuration. Each case first copies or builds the
// value in a local variable, because the value calls take pointers they could write through and
// the table is constant.
void Write(QVTiXmlConfig* cfg, const Row& row) {
  // The cases have braces because they declare initialised locals: without a scope of its own,
  // such a variable would be in reach of the later case labels, and C++ does not allow a jump past
  // its initialisation.
  switch (row.kind) {
    case kDword: {
      // A copy is needed because the row is const and the call takes the address of a value it
      // could modify. Passing the table's own field would not compile without a cast, and writing
      // through such a cast would be undefined.
      uint32_t v = row.dword;
      qvCFGValueDword(cfg, row.key, row.name, &v, 1);
      break;
    }
    // The three text kinds differ only in where the text comes from, so they share the mapping and
    // the write. A further computed text would need a kind of its own, a label here and a branch
    // in the choice below.
    case kString:
    case kLogName:
    case kWebPath: {
      // Only the chosen branch is evaluated, so LogName with its possible folder creation runs for
      // the kLogName row alone, and WebPath with its probing for the kWebPath row alone. For
      // kString the literal is converted to a std::string, the common type of the branches.
      std::string text = row.kind == kLogName ? LogName() : row.kind == kWebPath ? WebPath() : row.text;
      // This is what turns a table value such as C:\Share\Clips.log into a path of this machine,
      // while "wav" or "index.html" stays as it is. The results of LogName and WebPath pass
      // through as well, though they have already been mapped.
      text = Mapped(text);
      // The length leaves out the terminator: "wav" gives 3 and "index.html" gives 10. It is taken
      // after the mapping, because the mapped path can be longer or shorter than the text in the
      // table. It sits in a variable because the call takes its address.
      uint32_t len = static_cast<uint32_t>(text.size());
      // The pointer refers to the storage of the local string, so the string has to stay alive and
      // unchanged until the call returns.
      qvCFGValueString(cfg, row.key, row.name, text.data(), &len, 1);
      break;
    }
    case kAudioMap: {
      // Sixteen values of four bytes each. The loops below fill every byte, which is why the array
      // needs no initial value, unlike the one for kBytes11.
      uint8_t bytes[64];
      for (uint32_t i = 0; i < 16; i++) {
        // Each entry holds one bit at its own position: entry 0 is 1, entry 9 is 512 and entry 15
        // is 32768. The 1 is unsigned so that the shift and the byte extraction below work on an
        // unsigned value throughout.
        const uint32_t v = 1u << i;
        // The bytes are laid out by shifting and not by copying the integer, so the stored order
        // is lowest byte first whatever the host's own order is. For i = 9 the value is 0x200,
        // which gives bytes 36 to 39 as 0, 2, 0, 0.
        for (uint32_t b = 0; b < 4; b++) bytes[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
      }
      // sizeof works here because bytes is an array and not a pointer: it gives 64, and it follows
      // the declaration if that ever changes. The variable exists because the call takes the
      // length by address.
      uint32_t len = sizeof bytes;
      // Stored through the binary call because the data is full of zero bytes: entry 0 alone is 1,
      // 0, 0, 0, and a call that looked for a terminator would stop after its first byte.
      qvCFGValueBinary(cfg, row.key, row.name, bytes, &len, 1);
      break;
    }
    case kBytes11: {
      // The empty braces set all eleven bytes to zero. The copy below covers only the first eight,
      // so the last three keep the zeros that belong to the stored form; without the initialiser
      // they would be stray stack contents.
      uint8_t bytes[11] = {};
      // Copies exactly eight bytes and not the literal's terminator, so the count does not adapt
      // to the text: a shorter one would be read past its end and a longer one cut. "HBX Disk"
      // gives 48 42 58 20 44 69 73 6B in hexadecimal, followed by the three zeros.
      std::memcpy(bytes, row.text, 8);
      // The full 11 and not the length of the text, so the trailing zeros are stored as part of
      // the value.
      uint32_t len = sizeof bytes;
      qvCFGValueBinary(cfg, row.key, row.name, bytes, &len, 1);
      break;
    }
  }
}

}  // namespace

// Writes the whole table into the given configuration and then saves it. The answer is 0 in every
// case, because neither the result of the guarded call nor that of the save is looked at, so a
// caller cannot read from it whether the defaults were stored.
int32_t qvCFGDefaultHBX(QVTiXmlConfig* cfg) {
  // The cfg before the :: is the namespace although the parameter has the same name, because the
  // lookup of a name followed by :: ignores variables. Inside the lambda, cfg is the parameter,
  // captured by reference. The whole loop runs within this one call, not each row in a call of its
  // own.
  cfg::Guarded<int32_t>(0, [&]() {
    // The rows must be written in table order, since of two rows with the same group and name the
    // later one holds. HBX\Internal0 lists EditOn first as 7 and further down as 4, so it ends as
    // 4; in HBX\Control0 the same name goes from 7 to 6. Sorting the table or writing it backwards
    // could change such values.
    for (const Row& row : kDefaults) Write(cfg, row);
    // Gives the lambda the integer result that the guarded call is instantiated for. The value
    // itself goes unused.
    return 0;
  });
  // Comes once, after the loop, so the configuration is not saved again for each of the several
  // hundred rows. It stands outside the guarded call, as a step of its own that follows whatever
  // the result of that call was.
  qvCFGSave(cfg, nullptr, 0);
  return 0;
}
