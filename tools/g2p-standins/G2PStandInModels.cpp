/*
 * Builds two tiny encoder-decoder pairs whose output can be worked out by hand, along with the
 * English vocabulary and helpers that compute the expected English answer. Both encoders turn ids
 * into one-hot rows, and both decoders pick the encoder row that belongs to their step, so the
 * highest score comes from a lookup and not from learned weights. The vocabulary, the English
 * decoder's weights and the helpers draw on the same letter table and id offsets, so a change to
 * one has to be carried through the others.
 */
#include "g2p-standins/G2PStandInModels.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>

namespace sonvale::g2pstandins {

namespace fs = std::filesystem;
using namespace platform::ml::writer;

namespace {

// The end token has the same id among graphemes and phonemes, which lets the English decoder map
// it to itself.
constexpr std::int64_t kEnglishEos = 2;
// The letters come after ids 1 to 3, which the vocabulary gives to the begin, end and unknown
// tokens. They take 4 to 29 and so fit the 32 rows of the encoder's table.
constexpr std::int64_t kFirstGrapheme = 4;
// Phoneme ids run from 40 to 65, below the 72 columns of the decoder's table and clear of the
// grapheme range, so a grapheme id that slipped through unmapped would match no phoneme.
constexpr std::int64_t kFirstPhoneme = 40;
constexpr std::int64_t kGraphemes = 32;
constexpr std::int64_t kPhonemes = 72;
constexpr std::int64_t kMaxLength = 256;

// Indexed by letter - 'a'. Entries may repeat or hold more than one character: c, k and q give "k"
// under the separate ids 42, 50 and 56, and x gives "ks" from a single id.
const std::array<const char *, 26> kLetterPhonemes = {"æ",  "b", "k", "d", "ɛ", "f",  "ɡ", "h", "ɪ",
                                                      "dʒ", "k", "l", "m", "n", "ɒ",  "p", "k", "ɹ",
                                                      "s",  "t", "ʌ", "v", "w", "ks", "j", "z"};

// Width of the encoder's one-hot rows and of the logits alike, which lets the decoder hand out
// encoder rows as scores unchanged.
constexpr std::int64_t kByteVocabulary = 384;
constexpr std::int64_t kByteEos = 1;

// Row-major square matrix with a single 1 per row, at i * size + i, so gathering row i yields the
// one-hot vector of id i.
std::vector<float> identity(std::int64_t size) {
    std::vector<float> values(static_cast<std::size_t>(size * size), 0.0f);
    for (std::int64_t i = 0; i < size; ++i)
        values[static_cast<std::size_t>(i * size + i)] = 1.0f;
    return values;
}

void writeEnglishVocabulary(const fs::path &path) {
    nlohmann::json graphemes = nlohmann::json::object();
    nlohmann::json phonemes = nlohmann::json::object();
    for (std::int64_t letter = 0; letter < 26; ++letter) {
        graphemes[std::string(1, static_cast<char>('a' + letter))] = kFirstGrapheme + letter;
        // JSON object keys are strings, so the id is written as text: the letter a adds "40": "æ".
        phonemes[std::to_string(kFirstPhoneme + letter)] = kLetterPhonemes[static_cast<std::size_t>(letter)];
    }
    const nlohmann::json vocabulary = {{"grapheme_to_id", graphemes},
                                       {"id_to_phoneme", phonemes},
                                       {"bos_token_id", 1},
                                       {"eos_token_id", kEnglishEos},
                                       {"unk_token_id", 3}};
    std::ofstream(path) << vocabulary.dump(2);
}

void writeEnglishEncoder(const fs::path &folder) {
    ModelWriter model;
    // An id picks a row of the table and so has to lie in 0 to 31; the letter a (4) gives a row
    // whose 1 is in column 4.
    model.rangeInput("input_ids", DType::int32, {1, 5}, {{1, 1}, {1, kMaxLength}})
        .constant("one_hot_rows", DType::fp32, {kGraphemes, kGraphemes}, identity(kGraphemes))
        .op("reshape", {{"x", ref("input_ids")}, {"shape", ints({-1})}}, {{"ids", DType::int32, {-1}}})
        .op("gather", {{"x", ref("one_hot_rows")}, {"indices", ref("ids")}, {"axis", i32(0)}},
            {{"rows", DType::fp32, {-1, kGraphemes}}})
        .op("expand_dims", {{"x", ref("rows")}, {"axes", ints({0})}},
            {{"encoder_hidden_states", DType::fp32, {1, -1, kGraphemes}}})
        .output("encoder_hidden_states")
        .write(folder);
}

void writeEnglishDecoder(const fs::path &folder) {
    // Grapheme id -> phoneme id, and the end id to itself.
    std::vector<float> mapping(static_cast<std::size_t>(kGraphemes * kPhonemes), 0.0f);
    // The flat index is row * 72 + column: the letter a links row 4 to column 40, at 4 * 72 + 40 =
    // 328. Rows left at zero, such as that of the unknown id 3, score every phoneme equally.
    for (std::int64_t letter = 0; letter < 26; ++letter)
        mapping[static_cast<std::size_t>((kFirstGrapheme + letter) * kPhonemes + kFirstPhoneme + letter)] = 1.0f;
    mapping[static_cast<std::size_t>(kEnglishEos * kPhonemes + kEnglishEos)] = 1.0f;

    ModelWriter model;
    // The scores follow from the positions and the encoder's rows. For "ab" framed as ids 1, 4, 5,
    // 2, the positions 2, 3 and 4 read rows 1, 2 and 3, which gives the phoneme ids 40 and 41 and
    // then the end id 2.
    model.rangeInput("decoder_input_ids", DType::int32, {1, 1}, {{1, 1}, {1, kMaxLength}})
        .rangeInput("encoder_hidden_states", DType::fp32, {1, 5, kGraphemes},
                    {{1, 1}, {1, kMaxLength}, {kGraphemes, kGraphemes}})
        .rangeInput("position_ids", DType::int32, {1, 1}, {{1, 1}, {1, kMaxLength}})
        .rangeInput("causal_mask", DType::fp32, {1, 1, 1}, {{1, 1}, {1, kMaxLength}, {1, kMaxLength}})
        .constant("grapheme_to_phoneme", DType::fp32, {kGraphemes, kPhonemes}, mapping)
        // Decoder row i (position i + 2) reads the encoder's row i + 1: the grapheme after the i-th output.
        .op("sub", {{"x", ref("position_ids")}, {"y", i32(1)}}, {{"rows_1", DType::int32, {1, -1}}})
        .op("reshape", {{"x", ref("rows_1")}, {"shape", ints({-1})}}, {{"rows", DType::int32, {-1}}})
        .op("gather", {{"x", ref("encoder_hidden_states")}, {"indices", ref("rows")}, {"axis", i32(1)}},
            {{"graphemes", DType::fp32, {1, -1, kGraphemes}}})
        .op("matmul", {{"x", ref("graphemes")}, {"y", ref("grapheme_to_phoneme")}},
            {{"logits", DType::fp32, {1, -1, kPhonemes}}})
        .output("logits")
        .write(folder);
}

void writeMultilingualEncoder(const fs::path &folder) {
    ModelWriter model;
    // The mask becomes a float column so that it broadcasts over the 384 values of each row; a
    // token masked with 0 turns into an all-zero row that favours no token.
    model.rangeInput("input_ids", DType::int32, {1, 11}, {{1, 1}, {1, kMaxLength}})
        .rangeInput("attention_mask", DType::int32, {1, 11}, {{1, 1}, {1, kMaxLength}})
        .constant("one_hot_rows", DType::fp32, {kByteVocabulary, kByteVocabulary}, identity(kByteVocabulary))
        .op("reshape", {{"x", ref("input_ids")}, {"shape", ints({-1})}}, {{"ids", DType::int32, {-1}}})
        .op("gather", {{"x", ref("one_hot_rows")}, {"indices", ref("ids")}, {"axis", i32(0)}},
            {{"rows", DType::fp32, {-1, kByteVocabulary}}})
        .op("cast", {{"x", ref("attention_mask")}, {"dtype", str("fp32")}}, {{"mask", DType::fp32, {1, -1}}})
        .op("reshape", {{"x", ref("mask")}, {"shape", ints({-1, 1})}}, {{"mask_column", DType::fp32, {-1, 1}}})
        .op("mul", {{"x", ref("rows")}, {"y", ref("mask_column")}}, {{"masked", DType::fp32, {-1, kByteVocabulary}}})
        .op("expand_dims", {{"x", ref("masked")}, {"axes", ints({0})}},
            {{"last_hidden_state", DType::fp32, {1, -1, kByteVocabulary}}})
        .output("last_hidden_state")
        .write(folder);
}

void writeMultilingualDecoder(const fs::path &folder, std::int64_t tagLength) {
    std::vector<float> endRow(static_cast<std::size_t>(kByteVocabulary), 0.0f);
    endRow[kByteEos] = 1.0f;
    ModelWriter model;
    // The running sum over m ones counts 1 to m, and adding tagLength - 1 gives the rows tagLength
    // to tagLength + m - 1. With a tag of 7 and 10 input rows, four steps read rows 7, 8, 9 and
    // then 10, the appended end row. Decoding has to stop there, as no row 11 exists.
    model.rangeInput("decoder_input_ids", DType::int32, {1, 1}, {{1, 1}, {1, kMaxLength}})
        .rangeInput("encoder_hidden_states", DType::fp32, {1, 11, kByteVocabulary},
                    {{1, 1}, {1, kMaxLength}, {kByteVocabulary, kByteVocabulary}})
        .rangeInput("encoder_attention_mask", DType::int32, {1, 11}, {{1, 1}, {1, kMaxLength}})
        .constant("end_row", DType::fp32, {1, 1, kByteVocabulary}, endRow)
        // The input's rows followed by one row that scores the end token.
        .op("concat",
            {{"values", tuple({"encoder_hidden_states", "end_row"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"rows_and_end", DType::fp32, {1, -1, kByteVocabulary}}})
        // Decoder row i reads input row tagLength + i.
        .op("fill_like", {{"ref_tensor", ref("decoder_input_ids")}, {"value", i32(1)}},
            {{"ones", DType::int32, {1, -1}}})
        .op("cumsum", {{"x", ref("ones")}, {"axis", i32(1)}}, {{"counts", DType::int32, {1, -1}}})
        .op("add", {{"x", ref("counts")}, {"y", i32(tagLength - 1)}}, {{"rows_2d", DType::int32, {1, -1}}})
        .op("reshape", {{"x", ref("rows_2d")}, {"shape", ints({-1})}}, {{"rows", DType::int32, {-1}}})
        .op("gather", {{"x", ref("rows_and_end")}, {"indices", ref("rows")}, {"axis", i32(1)}},
            {{"logits", DType::fp32, {1, -1, kByteVocabulary}}})
        .output("logits")
        .write(folder);
}

} // namespace

void writeEnglishStandIns(const fs::path &folder) {
    // Creates missing parents too and accepts an existing folder. It has to come first, because
    // the file stream that writes the vocabulary creates no folders.
    fs::create_directories(folder);
    writeEnglishVocabulary(folder / "g2p_vocab.json");
    writeEnglishEncoder(folder / "G2PEncoder.mlmodelc");
    writeEnglishDecoder(folder / "G2PDecoder.mlmodelc");
}

std::vector<std::string> englishStandInPhonemes(std::string_view word) {
    std::vector<std::string> phonemes;
    // at() throws std::out_of_range for a character outside a…z; one below 'a' gives a negative
    // difference that converts to a huge index. An empty word gives an empty list.
    for (const char letter : word)
        phonemes.emplace_back(kLetterPhonemes.at(static_cast<std::size_t>(letter - 'a')));
    return phonemes;
}

std::string englishStandInTranscription(std::string_view word) {
    std::string transcription;
    // "jab" gives "dʒæb": no separator is added, so the phoneme boundaries can't be read back from
    // the string.
    for (const std::string &phoneme : englishStandInPhonemes(word))
        transcription += phoneme;
    return transcription;
}

std::string alphabetWord(std::size_t letters) {
    std::string word;
    // The remainder restarts the alphabet after z, so 28 letters give a…z followed by "ab".
    for (std::size_t i = 0; i < letters; ++i)
        word += static_cast<char>('a' + i % 26);
    return word;
}

void writeMultilingualStandIns(const fs::path &folder, std::int64_t tagLength) {
    fs::create_directories(folder);
    // The encoder needs no tag length: it emits the tag's rows like the others, and the decoder
    // starts reading behind them.
    writeMultilingualEncoder(folder / "MultilingualG2PEncoder.mlmodelc");
    writeMultilingualDecoder(folder / "MultilingualG2PDecoder.mlmodelc", tagLength);
}

} // namespace sonvale::g2pstandins
