/* dictel: text normalization behind a C interface.
 *
 * Texts are NUL-terminated UTF-8. A function that returns text returns a new buffer owned by the
 * caller, to be released exactly once with nemo_free_string, or NULL on failure (a NULL argument,
 * invalid UTF-8, an unknown language code). Every function may be called from any thread. */
#ifndef DICTEL_DICTEL_H
#define DICTEL_DICTEL_H

#include <stdint.h>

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

/* Spoken English to written form, the text taken as one piece: "twenty one" gives "21". Custom rules
 * are tried first. */
DICTEL_API char *nemo_normalize(const char *text) DICTEL_NOEXCEPT;

/* Spoken English to written form in a sentence: the longest runs of up to 16 pieces (words and
 * split-off punctuation) that read as a number, amount, date, time, address or punctuation name are
 * written out; everything else is kept. Blank-only text gives "". */
DICTEL_API char *nemo_normalize_sentence(const char *text) DICTEL_NOEXCEPT;

/* As nemo_normalize_sentence, with runs of at most max_span pieces (0 means 16; more than 64 means 64,
 * so that the cost per word does not grow with the length of the sentence, except for a spelled web or
 * e-mail address, which is read whole up to max_span pieces). A non-zero aviation
 * reads digit groups one after another ("seventeen fifty" is 1750); guard keeps a lone "second" from
 * being written as 2nd, which a sentence now never does: the ordinals first to ninth stay words outside
 * a date, guard or not. */
DICTEL_API char *nemo_normalize_sentence_with_options(const char *text, int32_t aviation, uint32_t max_span,
                                                      int32_t guard) DICTEL_NOEXCEPT;

/* Written English to spoken words by rules, the text taken as one piece. */
DICTEL_API char *nemo_tn_normalize(const char *text) DICTEL_NOEXCEPT;

/* Written English to spoken words by rules in a sentence, with runs of up to 16 pieces. */
DICTEL_API char *nemo_tn_normalize_sentence(const char *text) DICTEL_NOEXCEPT;

/* Adds a custom spoken-to-written rule, or replaces the written text of the rule whose spoken text
 * is the same regardless of case. Nothing is added when either text is NULL or not UTF-8. */
DICTEL_API void nemo_add_rule(const char *spoken, const char *written) DICTEL_NOEXCEPT;

/* Removes the rule for the spoken text (regardless of case): 1 when one was removed, else 0. */
DICTEL_API int32_t nemo_remove_rule(const char *spoken) DICTEL_NOEXCEPT;

/* Removes every custom rule. */
DICTEL_API void nemo_clear_rules(void) DICTEL_NOEXCEPT;

/* The number of custom rules. */
DICTEL_API uint32_t nemo_rule_count(void) DICTEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
