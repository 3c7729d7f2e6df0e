/*
 * Drives the shared G2PModel through vocabulary loading, model loading and word decoding, with
 * scripted encoder and decoder models in place of real ones. The echo pair carries a word's own
 * ids through the encoder output into the decoder's choices, so the expected phonemes can be read
 * straight off the test vocabulary. A test writes the vocabulary file and model folders, calls
 * phonemize or loadIfNeeded, and then inspects the result, the recorded model calls and the log.
 * Loaded models stay in the singleton, so a test that swaps a model after a successful load has to
 * reset the singleton before the swap takes effect.
 */
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/G2P/G2PModelError.hpp"

#include "G2PTestEnvironment.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <thread>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using testing::ScriptedModel;
using Strings = std::vector<std::string>;

// Width of the scripted logits. It has to exceed every id a scripted decoder chooses; the largest
// in these tests is 11.
constexpr std::int64_t kVocabularySize = 16;

// c a t é map to 4 5 6 7 (é written decomposed), and the phoneme ids equal the grapheme ids; "ch", ""
// and "x1" are keys the loader must ignore. The pad, BOS and UNK ids have phonemes that must never show.
const char *kVocabulary = R"({
    "grapheme_to_id": {"c": 4, "a": 5, "t": 6, "e\u0301": 7, "ch": 8, "": 9},
    "id_to_phoneme": {"4": "k", "5": "æ", "6": "t", "7": "e", "+8": "ʃ", "x1": "?", "10": "p",
                      "0": "<pad>", "1": "<s>", "3": "<unk>"},
    "comment": "other keys are ignored"
})";

// The encoder hands back its input ids as [1, n, 1] floats.
std::shared_ptr<ScriptedModel> echoEncoder() {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &inputs, std::size_t) {
            // The output length n is taken from the input, so the decoder script can find both the
            // graphemes and the closing end id by position.
            const auto ids = inputs.at("input_ids").toFloats();
            const auto n = static_cast<std::int64_t>(ids.size());
            return ScriptedModel::Arrays{{"encoder_hidden_states", testing::arrayOf({1, n, 1}, ids)}};
        });
}

// At sequence length m the decoder chooses the encoder's id at position m: the word's graphemes one by
// one, then the end id that closes the input.
std::shared_ptr<ScriptedModel> echoDecoder() {
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &inputs, std::size_t) {
            // Position 0 holds BOS, and the decoder sequence starts with BOS too, so length m
            // lines up with the m-th grapheme. For "cat" the hidden values are 1 4 5 6 2: m = 1
            // chooses 4, m = 2 chooses 5, m = 3 chooses 6 and m = 4 chooses the end id 2.
            const auto hidden = inputs.at("encoder_hidden_states").toFloats();
            const auto m = inputs.at("decoder_input_ids").shape()[1];
            const auto winner = m < static_cast<std::int64_t>(hidden.size())
                                    ? static_cast<std::int64_t>(hidden[static_cast<std::size_t>(m)])
                                    : 2;
            return ScriptedModel::Arrays{{"logits", testing::logitsChoosing(m, kVocabularySize, winner)}};
        });
}

// A decoder that chooses `emitted` one per call, then the end id 2.
std::shared_ptr<ScriptedModel> decoderEmitting(std::vector<std::int64_t> emitted) {
    // The list is captured by value because the script outlives this function. The choice goes by
    // the model's call count and not by its input, so the count runs on from word to word and each
    // new scenario needs a new decoder.
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [emitted](const ScriptedModel::Arrays &inputs, std::size_t call) {
            const auto m = inputs.at("decoder_input_ids").shape()[1];
            const std::int64_t winner = call < emitted.size() ? emitted[call] : 2;
            return ScriptedModel::Arrays{{"logits", testing::logitsChoosing(m, kVocabularySize, winner)}};
        });
}

std::shared_ptr<ScriptedModel> failingModel() {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
                                               // The lambda only throws, so without its explicit
                                               // return type it would be deduced as returning void
                                               // and not as a script that yields arrays.
                                               throw std::runtime_error("prediction failed");
                                           });
}

// Answers with a single zero under the given name. Tests pass a name that G2PModel does not look
// for, to imitate a model whose expected output is absent.
std::shared_ptr<ScriptedModel> modelAnswering(const std::string &name) {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [name](const ScriptedModel::Arrays &, std::size_t) {
                                               return ScriptedModel::Arrays{{name, testing::arrayOf({1, 1, 1}, {0})}};
                                           });
}

// Recorded inputs are read back as floats; the small ids used here convert to integers exactly, so
// vectors can be compared with ==.
std::vector<std::int64_t> asIds(const std::vector<float> &values) {
    return {values.begin(), values.end()};
}

// Each test works on the process-wide G2PModel, so the fixture resets it on both sides of a test.
// No files are set up here: a test calls install, or writes only some of the files to provoke a
// failure.
class G2PModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loader looks models up in this map when a load happens, so a test may still replace
        // or erase an entry after SetUp as long as nothing has been loaded yet.
        environment.models = {{"G2PEncoder.mlmodelc", echoEncoder()}, {"G2PDecoder.mlmodelc", echoDecoder()}};
        model().resetForTesting(environment.loader());
    }
    // The singleton outlives the fixture, so it must not keep models or a loader that belong to
    // this test's environment.
    void TearDown() override { model().resetForTesting(); }

    static G2PModel &model() { return G2PModel::shared(); }

    void writeVocabulary(const std::string &json) const {
        fs::create_directories(environment.kokoroFolder());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the model opens it. Writing again replaces the earlier content.
        std::ofstream(environment.kokoroFolder() / "g2p_vocab.json") << json;
    }
    // Puts everything a load needs on disk but does not reset the model: a vocabulary that is
    // already loaded stays in use until resetForTesting.
    void install(const std::string &json = kVocabulary) const {
        writeVocabulary(json);
        environment.makeModelFolders({"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"});
    }
    // Looked up on each use, so after a swap this gives the new model and its own call record. It
    // throws if the entry has been erased.
    ScriptedModel &encoder() { return *environment.models.at("G2PEncoder.mlmodelc"); }
    ScriptedModel &decoder() { return *environment.models.at("G2PDecoder.mlmodelc"); }

    testing::G2PTestEnvironment environment;
    testing::LogCapture log;
};

TEST_F(G2PModelTest, TranscribesAWordThroughBothModels) {
    install();
    EXPECT_EQ(model().phonemize("cat"), (Strings{"k", "æ", "t"}));

    // Four graphemes remain once "ch" and the empty key are dropped. Nine phonemes remain because
    // only "x1" is dropped: "+8" counts as id 8, and the pad, BOS and UNK entries are counted
    // although they are never output.
    EXPECT_TRUE(log.contains("Loaded G2P vocab (4 graphemes, 9 phonemes)"));
    EXPECT_TRUE(log.contains("Loaded G2P CoreML models"));
    for (const auto &entry : log.entries()) {
        EXPECT_EQ(entry.subsystem, "com.sonvale.tts");
        EXPECT_EQ(entry.category, "G2PModel");
    }
    ASSERT_EQ(environment.requests().size(), 2u);
    for (const auto &request : environment.requests())
        EXPECT_EQ(request.computeUnits, platform::ml::MLComputeUnits::cpuOnly);

    const auto encoderCalls = encoder().calls();
    ASSERT_EQ(encoderCalls.size(), 1u);
    EXPECT_EQ(encoderCalls[0].inputs.size(), 1u);
    EXPECT_EQ(encoderCalls[0].inputs.at("input_ids").dataType(), platform::ml::MLMultiArrayDataType::int32);
    // The word's ids 4 5 6 stand between BOS 1 and the end id 2.
    EXPECT_EQ(asIds(encoderCalls[0].at("input_ids")), (std::vector<std::int64_t>{1, 4, 5, 6, 2}));

    // Four steps: three graphemes, then the end id. Each feeds the whole sequence again.
    const auto decoderCalls = decoder().calls();
    ASSERT_EQ(decoderCalls.size(), 4u);
    for (std::size_t step = 0; step < decoderCalls.size(); ++step) {
        const auto &call = decoderCalls[step];
        const auto m = static_cast<std::int64_t>(step + 1);
        std::vector<std::int64_t> expectedIds{1, 4, 5, 6};
        // Cuts the full sequence to its first m ids: the first step sees only {1}, the fourth sees
        // {1, 4, 5, 6}. The end id is chosen last and never fed back.
        expectedIds.resize(static_cast<std::size_t>(m));
        EXPECT_EQ(asIds(call.at("decoder_input_ids")), expectedIds);
        EXPECT_EQ(call.inputs.at("decoder_input_ids").shape(), (std::vector<std::int64_t>{1, m}));
        std::vector<std::int64_t> positions;
        // Positions count from 2, not 0, so a sequence of three ids has positions 2, 3, 4.
        for (std::int64_t i = 0; i < m; ++i)
            positions.push_back(i + 2);
        EXPECT_EQ(asIds(call.at("position_ids")), positions);
        EXPECT_EQ(call.inputs.at("position_ids").dataType(), platform::ml::MLMultiArrayDataType::int32);
        EXPECT_EQ(call.inputs.at("causal_mask").shape(), (std::vector<std::int64_t>{1, m, m}));
        const auto &mask = call.at("causal_mask");
        // Row i may look at columns up to i; later ones get -10000. For m = 2 the flattened mask
        // is 0, -10000, 0, 0.
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t k = 0; k < m; ++k)
                EXPECT_EQ(mask[static_cast<std::size_t>(i * m + k)], k > i ? -10000.0f : 0.0f);
        // The encoder runs once and its output goes unchanged into every decoder step.
        EXPECT_EQ(asIds(call.at("encoder_hidden_states")), (std::vector<std::int64_t>{1, 4, 5, 6, 2}));
    }
}

TEST_F(G2PModelTest, InputIdsLookUpCharactersByCanonicalEquivalence) {
    install();
    // An empty word still reaches the encoder, as BOS and the end id alone. In "ch" the c is found
    // as 4 while h is unknown and becomes 3.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"", {1, 2}},           {"xyz", {1, 3, 3, 3, 2}}, // every character unknown
        {"\u00e9", {1, 7, 2}},                            // composed é equals the vocabulary's decomposed key
        {"e\u0301", {1, 7, 2}}, {"Cat", {1, 3, 5, 6, 2}}, // no case folding
        {"ch", {1, 4, 3, 2}},                             // the two-character key is not a grapheme
    };
    for (const auto &[word, expected] : cases) {
        // The call count before the word is the index of the call the word is about to make, so
        // one recording model can serve all cases.
        const auto before = encoder().calls().size();
        model().phonemize(word);
        EXPECT_EQ(asIds(encoder().calls().at(before).at("input_ids")), expected) << word;
    }
    EXPECT_EQ(model().phonemize("xyz"), std::nullopt); // UNK echoed back is never output
}

TEST_F(G2PModelTest, OutputSkipsSpecialAndUnmappedIdsAndIsNothingWhenEmpty) {
    // The last case traces as 0 skipped, 4 to "k", 9 skipped for want of a phoneme, 8 to "ʃ" and
    // 10 to "p". When nothing is left the answer is nullopt, not an empty list.
    const std::vector<std::pair<std::vector<std::int64_t>, std::optional<Strings>>> cases = {
        {{}, std::nullopt},
        {{0, 1, 3, 9, 11}, std::nullopt}, // pad, BOS, UNK, then ids without a phoneme
        {{0, 4, 9, 8, 10}, Strings{"k", "ʃ", "p"}},
    };
    install();
    for (const auto &[emitted, expected] : cases) {
        // A new decoder starts its call count at zero, and the reset makes the model load it in
        // place of the previous case's decoder.
        environment.models["G2PDecoder.mlmodelc"] = decoderEmitting(emitted);
        model().resetForTesting(environment.loader());
        EXPECT_EQ(model().phonemize("cat"), expected) << emitted.size();
    }
}

TEST_F(G2PModelTest, StopsAfterSixtyFourAppendedIds) {
    // The script would go on for 200 ids without an end id, so only the model's own limit can stop
    // it. Nothing is loaded yet, so no reset is needed.
    environment.models["G2PDecoder.mlmodelc"] = decoderEmitting(std::vector<std::int64_t>(200, 5));
    install();
    EXPECT_EQ(model().phonemize("cat"), Strings(64, "æ"));
    // Exactly 64 calls also shows that this three-letter word is not read again in halves when it
    // runs out of steps. The last call sees 64 ids: BOS and 63 appended ones, with the 64th chosen
    // from it.
    EXPECT_EQ(decoder().calls().size(), 64u);
    EXPECT_EQ(decoder().calls().back().inputs.at("decoder_input_ids").shape(), (std::vector<std::int64_t>{1, 64}));
}

// A word longer than the decoder's steps is read in parts that fit them, so every letter is spoken.
TEST_F(G2PModelTest, EveryLetterOfALongWordIsTranscribed) {
    // The echo decoder gives one symbol per letter and then the end id.
    install();
    const Strings sounds{"k", "æ", "t"};
    // The lengths crowd around the step limit: 63 letters and the end id fill 64 steps exactly,
    // while 64 letters leave no step for the end id. The longer ones need several parts, whose
    // phonemes must join without a gap or a repeat.
    for (const std::size_t letters : {60u, 63u, 64u, 65u, 100u, 200u, 254u, 300u, 600u}) {
        SCOPED_TRACE(letters);
        std::string word;
        Strings expected;
        for (std::size_t i = 0; i < letters; ++i) {
            word += "cat"[i % 3];
            expected.push_back(sounds[i % 3]);
        }
        EXPECT_EQ(model().phonemize(word), expected);
    }

    // One that gives two symbols per letter runs out of steps on a part that would fit one per letter:
    // the part is read again in halves.
    environment.models["G2PDecoder.mlmodelc"] = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &inputs, std::size_t) {
            const auto hidden = inputs.at("encoder_hidden_states").toFloats();
            const auto m = inputs.at("decoder_input_ids").shape()[1];
            // Halving the position repeats each letter: m = 1 and 2 read index 1, m = 3 and 4 read
            // index 2. Sixty letters would need 121 steps, but a half of 30 needs 60 for its
            // symbols and one for the end id, which fits in 64.
            const auto winner = static_cast<std::int64_t>(hidden.at(static_cast<std::size_t>((m + 1) / 2)));
            return ScriptedModel::Arrays{{"logits", testing::logitsChoosing(m, kVocabularySize, winner)}};
        });
    model().resetForTesting(environment.loader());
    std::string word;
    Strings expected;
    for (std::size_t i = 0; i < 60; ++i) {
        word += "cat"[i % 3];
        // Each letter is expected twice, in order across the place where the halves meet.
        expected.insert(expected.end(), 2, sounds[i % 3]);
    }
    EXPECT_EQ(model().phonemize(word), expected);
}

TEST_F(G2PModelTest, SpecialIdsComeFromTheVocabularyWhenIntegers) {
    // BOS and the end id are integers and replace the defaults 1 and 2; the UNK entry is a string,
    // so the default 3 remains.
    install(R"({"grapheme_to_id": {"c": 4}, "id_to_phoneme": {"4": "k", "2": "two", "9": "nine"},
                "bos_token_id": 7, "eos_token_id": 9, "unk_token_id": "eleven"})");
    // Id 4 gives "k", 2 gives "two", 3 gives nothing, and 9 stops decoding before its phoneme
    // "nine" can be output.
    environment.models["G2PDecoder.mlmodelc"] = decoderEmitting({4, 2, 3, 9});
    model().resetForTesting(environment.loader());
    // 2 is an ordinary id now and 9 ends the word; UNK stays 3.
    EXPECT_EQ(model().phonemize("cx"), (Strings{"k", "two"}));
    // c is 4 and the unknown x is 3, between the replaced BOS 7 and end id 9.
    EXPECT_EQ(asIds(encoder().calls().at(0).at("input_ids")), (std::vector<std::int64_t>{7, 4, 3, 9}));
    EXPECT_EQ(asIds(decoder().calls().at(0).at("decoder_input_ids")), (std::vector<std::int64_t>{7}));
}

TEST_F(G2PModelTest, AMissingModelFolderKeepsTheVocabularyAndTheNextCallLoadsEverything) {
    writeVocabulary(kVocabulary);
    // Only the encoder's folder exists, so the load gets past the vocabulary and fails on the
    // decoder.
    environment.makeModelFolders({"G2PEncoder.mlmodelc"});
    try {
        model().loadIfNeeded();
        FAIL() << "no error";
    } catch (const G2PModelError &error) {
        EXPECT_EQ(error.kind(), G2PModelErrorCode::modelLoadFailed);
        const auto path = (environment.kokoroFolder() / "G2PDecoder.mlmodelc").string();
        EXPECT_STREQ(error.what(),
                     ("Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " + path).c_str());
    }
    EXPECT_TRUE(model().hasVocabulary());
    EXPECT_TRUE(environment.requests().empty()); // neither model is loaded before both folders are found

    environment.makeModelFolders({"G2PDecoder.mlmodelc"});
    EXPECT_EQ(model().phonemize("at"), (Strings{"æ", "t"}));
    std::size_t vocabularyLoads = 0;
    for (const auto &message : log.messages())
        vocabularyLoads += message == "Loaded G2P vocab (4 graphemes, 9 phonemes)";
    // The failed load read the vocabulary once and the successful one read it again: a kept
    // vocabulary does not shorten the retry.
    EXPECT_EQ(vocabularyLoads, 2u);

    model().phonemize("cat"); // loaded once for good
    // One request for each model, both from the "at" call; the failed load made none and "cat"
    // reuses what is loaded.
    EXPECT_EQ(environment.requests().size(), 2u);
}

TEST_F(G2PModelTest, AFailedModelLoadIsPassedOnAndRetried) {
    install();
    // The folder is still on disk, so the folder check passes and the error comes from the loader
    // itself.
    environment.models.erase("G2PDecoder.mlmodelc");
    EXPECT_THROW(model().loadIfNeeded(), std::runtime_error);
    environment.models["G2PDecoder.mlmodelc"] = echoDecoder();
    EXPECT_EQ(model().phonemize("t"), (Strings{"t"}));
    // Two requests from the failed attempt and two from the retry, so an encoder obtained before
    // the failure is not reused.
    EXPECT_EQ(environment.requests().size(), 4u);
}

TEST_F(G2PModelTest, VocabularyFilesThatCannotBeUsedAreRefused) {
    const std::string invalid = "invalid JSON structure";
    // The cases cover a wrong top-level type, missing or mistyped maps, and ids that are no 32-bit
    // integers. 2147483648 and -2147483649 lie just outside the range on either side; 4294967298
    // is 2^32 + 2 and, cut to 32 bits, would pass for the ordinary end id 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([1, 2])", invalid},
        {R"({"id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {}})", invalid},
        {R"({"grapheme_to_id": {"a": "4"}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {"a": 4.5}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": 4}})", invalid},
        {R"({"grapheme_to_id": [], "id_to_phoneme": {}})", invalid},
        // Ids beyond 32 bits would be cut short on their way into the model.
        {R"({"grapheme_to_id": {"a": 2147483648}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {"a": -2147483649}, "id_to_phoneme": {}})", invalid},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "eos_token_id": 4294967298})", invalid},
    };
    // Both model folders exist, so the vocabulary is the only possible cause of a refusal.
    environment.makeModelFolders({"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"});
    for (const auto &[json, detail] : cases) {
        writeVocabulary(json);
        try {
            model().loadIfNeeded();
            ADD_FAILURE() << "accepted " << json;
        } catch (const G2PModelError &error) {
            EXPECT_EQ(error.kind(), G2PModelErrorCode::vocabLoadFailed) << json;
            EXPECT_EQ(error.what(), "Failed to load G2P g2p_vocab.json: " + detail) << json;
        }
        // A refused file leaves no vocabulary behind, and the next case is read afresh without a
        // reset.
        EXPECT_FALSE(model().hasVocabulary()) << json;
    }
    // Text that is not JSON at all lets the parser's own exception through instead of a
    // G2PModelError.
    writeVocabulary("{\"grapheme_to_id\": ");
    EXPECT_THROW(model().loadIfNeeded(), nlohmann::json::parse_error);
}

// The FIFO is fed a good vocabulary: a reader that opens it at all is caught. An empty, oversized or
// header-only file is refused naming the file too.
TEST_F(G2PModelTest, AVocabularyThatIsNoRegularFileIsRefusedWithoutBeingRead) {
    environment.makeModelFolders({"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"});
    // Two ways for well-formed JSON to hold nothing usable: both maps empty, or a grapheme present
    // while the only phoneme key is not a number.
    for (const char *headerOnly : {R"({"grapheme_to_id": {}, "id_to_phoneme": {}})",
                                   R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"x": "b"}})"})
        testing::expectHostileFilesRefused(
            environment.kokoroFolder(), "g2p_vocab.json", (4u << 20) + 1,
            [&](const fs::path &) {
                // Turns either kind of refusal into its text for the helper to check. An accepted
                // file comes back as "no error", which does not name the vocabulary file.
                try {
                    model().loadIfNeeded();
                } catch (const std::system_error &error) {
                    return std::string(error.what());
                } catch (const G2PModelError &error) {
                    return error.detail();
                }
                return std::string("no error");
            },
            testing::allHostileFilesAndHeaderOnly(), kVocabulary, headerOnly);
    EXPECT_FALSE(model().hasVocabulary());
}

TEST_F(G2PModelTest, MissingFilesThrowUnlessCIIsSet) {
    const auto path = (environment.kokoroFolder() / "g2p_vocab.json").string();
    try {
        model().phonemize("cat");
        FAIL() << "no error";
    } catch (const G2PModelError &error) {
        EXPECT_STREQ(error.what(), ("Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + path).c_str());
    }

    // With CI set, phonemize answers nullopt where it threw a moment ago. Two words are tried
    // because the outcome must hold for each call, with the word named in the log.
    testing::ScopedVariable ci("CI", "");
    EXPECT_EQ(model().phonemize("cat"), std::nullopt);
    EXPECT_EQ(model().phonemize("dog"), std::nullopt);
    EXPECT_TRUE(log.contains("G2P unavailable in CI, returning nil for word: dog"));
    // The exception for CI belongs to phonemize alone; an explicit load still reports the missing
    // files.
    EXPECT_THROW(model().loadIfNeeded(), G2PModelError);
}

TEST_F(G2PModelTest, FailedPredictionsGiveTheirErrors) {
    // Each model fails in two ways, by throwing and by answering under another output name. Both
    // give the same error kind and fixed message, so the text of the thrown exception does not
    // appear.
    const std::vector<std::tuple<std::string, std::shared_ptr<ScriptedModel>, std::shared_ptr<ScriptedModel>,
                                 G2PModelErrorCode, std::string>>
        cases = {
            {"encoder throws", failingModel(), echoDecoder(), G2PModelErrorCode::encoderPredictionFailed,
             "G2P encoder prediction failed."},
            {"encoder without its output", modelAnswering("hidden"), echoDecoder(),
             G2PModelErrorCode::encoderPredictionFailed, "G2P encoder prediction failed."},
            {"decoder throws", echoEncoder(), failingModel(), G2PModelErrorCode::decoderPredictionFailed,
             "G2P decoder prediction failed."},
            {"decoder without logits", echoEncoder(), modelAnswering("scores"),
             G2PModelErrorCode::decoderPredictionFailed, "G2P decoder prediction failed."},
        };
    install();
    for (const auto &[label, encoderModel, decoderModel, kind, message] : cases) {
        // Both models are replaced and the singleton reset, so no working model from the previous
        // case can hide the failure.
        environment.models = {{"G2PEncoder.mlmodelc", encoderModel}, {"G2PDecoder.mlmodelc", decoderModel}};
        model().resetForTesting(environment.loader());
        try {
            model().phonemize("cat");
            ADD_FAILURE() << label;
        } catch (const G2PModelError &error) {
            EXPECT_EQ(error.kind(), kind) << label;
            EXPECT_STREQ(error.what(), message.c_str()) << label;
        }
    }
}

TEST_F(G2PModelTest, ConcurrentWordsGiveTheSequentialResults) {
    install();
    // Includes words with unknown letters and the empty word, so nullopt results are compared as
    // well. The echo models answer from their inputs alone, which makes results independent of how
    // calls interleave; a script going by call count could not be used here.
    const Strings words = {"cat", "tac", "a", "éta", "xt", "", "attac", "c"};
    std::vector<std::optional<Strings>> sequential;
    for (const auto &word : words)
        sequential.push_back(model().phonemize(word));

    // Sized before the threads start, so each thread appends only to its own element and no lock
    // is needed.
    std::vector<std::vector<std::optional<Strings>>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t starts at word t, so different words are in progress at the same time. Each
            // thread collects 5 rounds of 8 results.
            for (int round = 0; round < 5; ++round)
                for (std::size_t w = 0; w < words.size(); ++w)
                    results[t].push_back(model().phonemize(words[(w + t) % words.size()]));
        });
    for (auto &thread : threads)
        thread.join();
    // Undoes the rotation: result k of thread t belongs to word (k % 8 + t) % 8. For t = 3 and k =
    // 13 that is (5 + 3) % 8 = 0, "cat".
    for (std::size_t t = 0; t < 8; ++t)
        for (std::size_t k = 0; k < results[t].size(); ++k)
            EXPECT_EQ(results[t][k], sequential[(k % words.size() + t) % words.size()]);
}

} // namespace
} // namespace sonvale
