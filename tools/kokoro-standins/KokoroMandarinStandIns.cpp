#include "kokoro-standins/KokoroMandarinStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "support/JapaneseDictionaryFixtures.hpp"
#include "support/MandarinG2PFixtures.hpp"

#include <fstream>
#include <set>
#include <vector>

namespace sonvale::kokorostandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;

constexpr std::int64_t kMaxLength = 512;

const std::vector<std::string> &vocabTokens() {
    // "[UNK]" has to stay at index 1, which tokenId returns for a token that is not listed.
    // Inserting an entry shifts the ids of those behind it.
    static const std::vector<std::string> tokens{"[PAD]", "[UNK]", "[CLS]", "[SEP]", "重", "长", "行", "沙", "庆",
                                                 "儿",    "花",    "我",    "你",    "好", "一", "不", "是", "个",
                                                 "市",    "银",    "北",    "京",    "大", "学", "爱"};
    return tokens;
}

void writeFile(const fs::path &file, const std::string &bytes) {
    // The stream creates no folders, so the parents are made first; binary mode keeps "\n" line
    // ends on every platform.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::int64_t tokenId(const std::string &token) {
    const auto &tokens = vocabTokens();
    for (std::size_t id = 0; id < tokens.size(); ++id)
        if (tokens[id] == token)
            return static_cast<std::int64_t>(id);
    return 1;
}

// The catalog's labels: its distinct readings in the order of their scalars (UTF-8 byte order).
std::vector<std::string> catalogLabels() {
    // Holds the eight distinct readings of g2pwPolyphonicCharsText; a reading added there needs
    // its place here, or the logits have too few columns.
    return {"ㄏㄠˇ", "ㄏㄠˋ", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄓㄨㄥˋ", "ㄔㄤˊ", "ㄔㄨㄥˊ"};
}

// One row of label scores per vocabulary id: every row favours ㄒㄧㄥˊ a little, the row of 长 favours
// ㄏㄤˊ more.
std::vector<float> scoreTable() {
    const auto labels = catalogLabels();
    const auto labelIndex = [&](const std::string &reading) {
        for (std::size_t index = 0; index < labels.size(); ++index)
            if (labels[index] == reading)
                return index;
        return labels.size();
    };
    // ㄏㄤˊ is column 2 and ㄒㄧㄥˊ column 3 of 8. 长 has id 5, so its row holds 2.0 at 5 * 8 + 2 = 42
    // and 1.0 at 43. Both readings must be listed, because labelIndex answers a missing one with
    // 8, past the row's end.
    const std::size_t xing = labelIndex("ㄒㄧㄥˊ"), hang = labelIndex("ㄏㄤˊ");
    std::vector<float> table(vocabTokens().size() * labels.size(), 0.0F);
    for (std::size_t row = 0; row < vocabTokens().size(); ++row)
        table[row * labels.size() + xing] = 1.0F;
    table[static_cast<std::size_t>(tokenId("长")) * labels.size() + hang] = 2.0F;
    return table;
}

} // namespace

std::string g2pwVocabText() {
    std::string text;
    for (const auto &token : vocabTokens())
        text += token + "\n";
    return text;
}

std::string g2pwPolyphonicCharsText() {
    return "# fixture polyphones: one reading a line\n"
           "重\tㄓㄨㄥˋ\n重\tㄔㄨㄥˊ\n"
           "长\tㄔㄤˊ\n长\tㄓㄤˇ\n"
           "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n"
           "好\tㄏㄠˇ\n好\tㄏㄠˋ\n";
}

ModelWriter g2pwModel() {
    const auto rows = static_cast<std::int64_t>(vocabTokens().size());
    const auto labels = static_cast<std::int64_t>(catalogLabels().size());
    ModelWriter model;
    for (const char *name : {"input_ids", "attention_mask", "token_type_ids"})
        model.input(name, DType::int32, {1, kMaxLength});
    // For 行长 as ids 2, 6, 5, 3 and target 1, position 2 holds id 5, whose row scores ㄏㄤˊ highest.
    // The target has to stay below 511 so that a next position exists.
    model.input("target_position", DType::int32, {1})
        .constant("scores", DType::fp32, {rows, labels}, scoreTable())
        .op("add", {{"x", ref("target_position")}, {"y", i32(1)}}, {{"next_position", DType::int32, {1}}})
        .op("gather", {{"x", ref("input_ids")}, {"indices", ref("next_position")}, {"axis", i32(1)}},
            {{"next_token", DType::int32, {1, 1}}})
        .op("reshape", {{"x", ref("next_token")}, {"shape", ints({1})}}, {{"next_id", DType::int32, {1}}})
        .op("gather", {{"x", ref("scores")}, {"indices", ref("next_id")}, {"axis", i32(0)}},
            {{"logits", DType::fp32, {1, labels}}})
        .output("logits");
    return model;
}

void writeMandarinAndJapaneseAssets(const fs::path &root) {
    testing::writeMandarinG2PFixture(root / "ANE-zh" / "assets");
    writeFile(root / "ANE-zh" / "g2pw" / "vocab.txt", g2pwVocabText());
    writeFile(root / "ANE-zh" / "g2pw" / "POLYPHONIC_CHARS.txt", g2pwPolyphonicCharsText());
    g2pwModel().write(root / "ANE-zh" / "g2pw" / "g2pw.mlmodelc");
    testing::japaneseFixtureDictionary().write(root / "ANE-ja" / "assets");
}

} // namespace sonvale::kokorostandins
