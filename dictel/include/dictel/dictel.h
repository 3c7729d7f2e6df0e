/* dictel: text normalization behind a C interface.
 *
 * Texts are NUL-terminated UTF-8. A function that returns text returns a new buffer owned by the
 * caller, to be released exactly once with nemo_free_string, or NULL on failure (a NULL argument,
 * invalid UTF-8, an unknown language code). Every function may be called from any thread. */
#ifndef DICTEL_DICTEL_H
#define DICTEL_DICTEL_H

#if defined(__GNUC__)
#define DICTEL_API __attribute__((visibility("default")))
#else
#define DICTEL_API
#endif

#ifdef __cplusplus
#define DICTEL_NOEXCEPT noexcept
extern "C" {
#else
#define DICTEL_NOEXCEPT
#endif

/* Written text to spoken words with the grammars of one language: "en", "de", "es", "fr", "hi",
 * "ja" or "zh" (exactly these two lower-case letters). A text the grammars do not recognize comes
 * back unchanged. */
DICTEL_API char *nemo_tn_fst(const char *text, const char *language) DICTEL_NOEXCEPT;

/* Releases a text returned by this interface; NULL is ignored. */
DICTEL_API void nemo_free_string(char *text) DICTEL_NOEXCEPT;

/* The library version, "0.3.0"; owned by the library, never released. */
DICTEL_API const char *nemo_version(void) DICTEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
