/* config family: the XML configuration store.
 *
 * A configuration is a tree of keys held in an XML document; key paths are
 * backslash-separated ("HBX\\Advanced\\Debug"), values are child elements of
 * their key with a Type attribute (0 key, 1 string, 2 dword, 3 binary).
 * Handles are the addresses that qvCFGOpen returns; QVCFG_PROCESS (-1) names
 * the process-wide configuration, "config.xml" in the configuration folder,
 * opened by its first use.
 *
 * Limits: element names (key path components and value names) are XML names
 * of at most 63 characters ([A-Za-z_] then [A-Za-z0-9_.-]); a string value or
 * comment holds at most 4095 bytes, so a text buffer of QVCFG_MAX_TEXT bytes
 * always suffices; a binary value at most 2047 bytes; a configuration's path
 * fits in QVCFG_MAX_PATH bytes. */
#ifndef QVUTIL_CONFIG_H
#define QVUTIL_CONFIG_H

#include "qvutil/types.h"

#ifdef __cplusplus
#include <tinyxml.h>

/* The document model's classes under the library's names. Hosts that call
 * GetKey, KeyInfo or EnumKey share the library's element type. */
typedef TiXmlDocument QVTiXmlDocument;
typedef TiXmlElement QVTiXmlElement;
typedef TiXmlNode QVTiXmlNode;
typedef TiXmlAttribute QVTiXmlAttribute;
typedef TiXmlText QVTiXmlText;
typedef TiXmlComment QVTiXmlComment;
typedef TiXmlDeclaration QVTiXmlDeclaration;
typedef TiXmlUnknown QVTiXmlUnknown;
#endif

/* One open configuration (opaque to hosts). */
typedef struct QVTiXmlConfig QVTiXmlConfig;

/* The handle of the process-wide configuration. */
#define QVCFG_PROCESS ((QVTiXmlConfig*)(intptr_t)-1)
/* qvCFGOpen flag: do not try the numbered backups of a file that does not load. */
#define QVCFG_OPEN_NO_BACKUPS 0x8u
/* Value types (the Type attribute). */
#define QVCFG_TYPE_KEY 0
#define QVCFG_TYPE_STRING 1
#define QVCFG_TYPE_DWORD 2
#define QVCFG_TYPE_BINARY 3
/* Buffer sizes that always suffice. */
#define QVCFG_MAX_TEXT 4096
#define QVCFG_MAX_NAME 64
#define QVCFG_MAX_KEYPATH 1024
#define QVCFG_MAX_PATH 260
#define QVCFG_MAX_BINARY 2047

/* Values. set != 0 writes, 0 reads. Results: 0 success, -1 missing or failure;
 * the string get answers 3 for a missing key or value (see the manual). */
QV_API int32_t qvCFGValueDword(QVTiXmlConfig* cfg, const char* key, const char* name, uint32_t* value, uint32_t set);
QV_API int32_t qvCFGValueString(QVTiXmlConfig* cfg, const char* key, const char* name, char* text, uint32_t* length,
                                uint32_t set);
/* On a get, *length is the capacity of data on entry and the byte count on return. */
QV_API int32_t qvCFGValueBinary(QVTiXmlConfig* cfg, const char* key, const char* name, uint8_t* data, uint32_t* length,
                                uint32_t set);
QV_API int32_t qvCFGValueComment(QVTiXmlConfig* cfg, const char* path, char* text, int32_t set);
QV_API int32_t qvCFGAddKeyDword(QVTiXmlConfig* cfg, const char* key, const char* name, uint32_t value,
                                const char* comment);
QV_API int32_t qvCFGAddKeyString(QVTiXmlConfig* cfg, const char* key, const char* name, const char* text, uint32_t type,
                                 const char* comment);

/* Keys. */
QV_API int32_t qvCFGCopyBranch(QVTiXmlConfig* cfg, const char* path, const char* new_name);
QV_API int32_t qvCFGDeleteValue(QVTiXmlConfig* cfg, const char* key, const char* name);
QV_API int32_t qvCFGRenameKey(QVTiXmlConfig* cfg, const char* key, const char* name, const char* new_name);
QV_API int32_t qvCFGGetType(QVTiXmlConfig* cfg, const char* path);
QV_API int32_t qvCFGKeyExists(QVTiXmlConfig* cfg, const char* path);
QV_API int32_t qvCFGHasSubKey(QVTiXmlConfig* cfg, const char* path);
/* Enumerates a key: start with an empty previous name; answers the name's length, -1 at the end. */
QV_API int32_t qvCFGGetNext(QVTiXmlConfig* cfg, const char* key, char* name, const char* previous, int32_t* type);
QV_API int32_t qvCFGEnumKey(QVTiXmlConfig* cfg, const char* key, char* text, uint32_t value, int32_t recursive);

/* Files and handles. */
QV_API QVTiXmlConfig* qvCFGOpen(const char* path, uint32_t flags);
QV_API int32_t qvCFGSave(QVTiXmlConfig* cfg, const char* path, uint32_t force);
QV_API int32_t qvCFGSaveAs(QVTiXmlConfig* cfg, const char* path, uint32_t force);
QV_API int32_t qvCFGClose(QVTiXmlConfig* cfg, uint8_t save);
QV_API int32_t qvCFGIsModified(QVTiXmlConfig* cfg);
/* path: at least QVCFG_MAX_PATH bytes. */
QV_API int32_t qvCFGPath(QVTiXmlConfig* cfg, char* path);
QV_API uint8_t qvCFGDisableSave(uint8_t value);
QV_API char* qvCFGSetDefaultName(const char* name);
QV_API void qvCFGGetDefaultName(const char* name);

/* Writes the complete default set into a configuration and saves it. */
QV_API int32_t qvCFGDefaultHBX(QVTiXmlConfig* cfg);

#ifdef __cplusplus
/* Element functions; they take no lock. */
QV_CXX_API QVTiXmlElement* GetKey(QVTiXmlElement* element, const char* path);
/* name: QVCFG_MAX_NAME bytes (QVCFG_MAX_KEYPATH with full_path); text: QVCFG_MAX_TEXT. Answers the Type. */
QV_CXX_API int32_t KeyInfo(QVTiXmlElement* element, char* name, char* text, uint32_t& value, bool full_path);
QV_CXX_API int32_t EnumKey(QVTiXmlElement* element, char*& text, uint32_t& value, bool recursive);
#endif

#endif
