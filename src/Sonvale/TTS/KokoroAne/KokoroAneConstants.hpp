#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// The fixed numbers, voices and asset file names of the Kokoro engine.
struct KokoroAneConstants {
    static constexpr std::int64_t sampleRate = 24000;
    static constexpr std::int32_t bosTokenId = 0;
    static constexpr std::int32_t eosTokenId = 0;
    // Most phonemes (Unicode scalars) of one model input, and the most input ids with both boundaries.
    static constexpr std::int64_t maxPhonemeLength = 510;
    static constexpr std::int64_t maxInputTokens = 512;
    // A voice pack holds one style row per phoneme count.
    static constexpr std::int64_t voicePackRows = 510;
    static constexpr std::int64_t voicePackCols = 256;
    static constexpr std::int64_t maxAcousticFrames = 2000;
    static constexpr float defaultSpeed = 1.0f;

    static constexpr std::string_view defaultVoice = "af_heart";
    static constexpr std::string_view defaultVoiceMandarin = "zf_001";
    static constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
    static constexpr std::string_view defaultVoiceSpanish = "ef_dora";
    static constexpr std::string_view defaultVoiceFrench = "ff_siwis";

    // The English list holds the voices of every language of the model family.
    static const std::vector<std::string> &englishVoices();
    static const std::vector<std::string> &mandarinVoices();
    static const std::vector<std::string> &japaneseVoices();
    static const std::vector<std::string> &spanishVoices();
    static const std::vector<std::string> &frenchVoices();

    // Grapheme-to-phoneme assets; every remote file carries the name of its local copy.
    static constexpr std::string_view g2pSubdir = "g2p";
    // The hub repository of the Kokoro models (the remote path of the English variant's repository).
    static const std::string &g2pRemoteRepo();
    static constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
    static constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
    static constexpr std::string_view g2pPinyinSingleRemoteFile = g2pPinyinSingleFile;
    static constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
    static constexpr std::string_view g2pPinyinPhrasesRemoteFile = g2pPinyinPhrasesFile;
    static constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
    static constexpr std::string_view jiebaHmmStartRemoteFile = jiebaHmmStartFile;
    static constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
    static constexpr std::string_view jiebaHmmTransRemoteFile = jiebaHmmTransFile;
    static constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
    static constexpr std::string_view jiebaHmmEmitRemoteFile = jiebaHmmEmitFile;
    static constexpr std::string_view g2pwSubdir = "g2pw";
    static constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
    static constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
    static constexpr std::string_view g2pwVocabFile = "vocab.txt";
    static constexpr std::string_view g2pwVocabRemoteFile = g2pwVocabFile;
    static constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
    static constexpr std::string_view g2pwPolyphonicCharsRemoteFile = g2pwPolyphonicCharsFile;
    static constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
    static constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
    static constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
    static constexpr std::string_view japaneseCharCategoryFile = "char.bin";
    static constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
    static constexpr std::string_view japaneseWordListFile = "ja_words.txt";
    static const std::vector<std::string> &japaneseG2PFiles();
    static constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
    static constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";
};

} // namespace sonvale
