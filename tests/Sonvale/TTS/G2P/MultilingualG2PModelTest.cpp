/*
 * Runs the process-wide multilingual G2P model on scripted encoders and decoders, and checks the
 * table of language codes and voices. A fixture test puts two scripts in the environment's map,
 * resets the model with a loader that reads that map, creates the folders the model looks for, and
 * calls `phonemize`. The echoing encoder returns its token ids as hidden states, so a decoder
 * script can find the word again in its own input. The model outlives each test, so it is reset
 * both before and after one.
 */
#include "Sonvale/TTS/G2P/MultilingualG2PError.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"

#include "G2PTestEnvironment.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sonvale {
namespace {
namespace multilingual_g2_p_model_test {

using testing::ScriptedModel;
using Strings = std::vector<std::string>;
using Language = MultilingualG2PLanguage;
namespace language = multilingualG2PLanguage;

// Length of one logits row. It has to exceed every token a script chooses: byte tokens end at 255
// + 3 = 258, and the largest id used below is 300.
constexpr std::int64_t kVocabularySize = 384;
constexpr const char *kEncoder = "MultilingualG2PEncoder.mlmodelc";
constexpr const char *kDecoder = "MultilingualG2PDecoder.mlmodelc";

// Byte value plus 3, which leaves ids 0 to 2 free; 0 starts the decoder's input and 1 ends its
// output. The letter "a" (97) becomes 100.
std::vector<std::int64_t> tokensOf(const std::string &bytes) {
    std::vector<std::int64_t> tokens;
    // `unsigned char` keeps bytes above 127 positive where plain `char` is signed: 0xCA has to
    // give 205, not a negative id.
    for (const unsigned char byte : bytes)
        tokens.push_back(byte + 3);
    return tokens;
}

// Recorded inputs are compared as floats. Ids this small are exact in a float, so turning them
// back into integers loses nothing.
std::vector<std::int64_t> asIds(const std::vector<float> &values) { return {values.begin(), values.end()}; }

// The encoder hands back its input tokens as [1, n, 1] floats.
std::shared_ptr<ScriptedModel> echoEncoder() {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [](const ScriptedModel::Arrays &inputs, std::size_t) {
                                               const auto ids = inputs.at("input_ids").toFloats();
                                               const auto n = static_cast<std::int64_t>(ids.size());
                                               // One value per token keeps positions aligned:
                                               // hidden state i is input token i, which
                                               // `echoDecoder` relies on to find the word.
                                               return ScriptedModel::Arrays{
                                                   {"last_hidden_state", testing::arrayOf({1, n, 1}, ids)}};
                                           });
}

// Chooses the tokens one per call, then the end token 1.
std::shared_ptr<ScriptedModel> decoderEmitting(std::vector<std::int64_t> emitted) {
    // The choice depends on how many calls this one model has had, so a script serves a single
    // word; a second word needs a new model.
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [emitted](const ScriptedModel::Arrays &inputs, std::size_t call) {
            const auto m = inputs.at("decoder_input_ids").shape()[1];
            // Past the end of the list token 1 wins, so an empty list ends the word on the very
            // first call.
            const std::int64_t winner = call < emitted.size() ? emitted[call] : 1;
            return ScriptedModel::Arrays{{"logits", testing::logitsChoosing(m, kVocabularySize, winner)}};
        });
}

// Echoes the word behind the tag: at sequence length m, the encoder's token m places after the tag of
// `tagLength` bytes, then the end token.
std::shared_ptr<ScriptedModel> echoDecoder(std::int64_t tagLength) {
    // The answer follows from the inputs alone, not from a call count, so one instance can serve
    // many words, even from several threads at once.
    return std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [tagLength](const ScriptedModel::Arrays &inputs, std::size_t) {
            const auto hidden = inputs.at("encoder_hidden_states").toFloats();
            const auto m = inputs.at("decoder_input_ids").shape()[1];
            // With a tag of 7 bytes, m = 1 gives index 7, the first byte of the word. For "chat"
            // there are 11 hidden values, so m = 4 reads index 10, the "t", and m = 5 gives 11,
            // past the end, which selects the end token.
            const auto at = static_cast<std::size_t>(tagLength + m - 1);
            const std::int64_t winner = at < hidden.size() ? static_cast<std::int64_t>(hidden[at]) : 1;
            return ScriptedModel::Arrays{{"logits", testing::logitsChoosing(m, kVocabularySize, winner)}};
        });
}

// Throws a plain runtime error from inside the prediction, so a test can tell whether the G2P
// model replaces it with its own error.
std::shared_ptr<ScriptedModel> failingModel() {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
                                               throw std::runtime_error("prediction failed");
                                           });
}

// The prediction succeeds but holds just the one output called `name`; a caller that looks up a
// different output finds it absent.
std::shared_ptr<ScriptedModel> modelAnswering(const std::string &name) {
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [name](const ScriptedModel::Arrays &, std::size_t) {
                                               return ScriptedModel::Arrays{{name, testing::arrayOf({1, 1, 1}, {0})}};
                                           });
}

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    // Creates no model folders, so a test that wants loading to succeed has to call
    // `makeModelFolders` itself.
    void SetUp() override { use(echoEncoder(), echoDecoder(7)); }
    // Runs while `environment` still exists. The loader given to the shared model holds a pointer
    // to it, and the shared model lives on after the fixture is gone.
    void TearDown() override { model().resetForTesting(); }

    static MultilingualG2PModel &model() { return MultilingualG2PModel::shared(); }

    // The map is filled before the reset, because the loader looks names up in it when a load
    // happens. Loaded models are kept between calls, so changing the map alone would not replace a
    // pair already in use. The list of load requests is not cleared here.
    void use(std::shared_ptr<ScriptedModel> encoder, std::shared_ptr<ScriptedModel> decoder) {
        environment.models = {{kEncoder, std::move(encoder)}, {kDecoder, std::move(decoder)}};
        model().resetForTesting(environment.loader());
    }
    ScriptedModel &encoder() { return *environment.models.at(kEncoder); }
    ScriptedModel &decoder() { return *environment.models.at(kDecoder); }

    testing::G2PTestEnvironment environment;
    testing::LogCapture log;
};

// Follows one word through both models: the tag and word as byte tokens into the encoder, then the
// growing sequence into the decoder.
TEST_F(MultilingualG2PModelTest, FeedsTheTaggedWordAsByteTokens) {
    environment.makeModelFolders({kEncoder, kDecoder});
    use(echoEncoder(), echoDecoder(7)); // the French tag "<fra>: " is seven bytes
    EXPECT_EQ(model().phonemize("chat", Language::french), (Strings{"c", "h", "a", "t"}));

    const auto encoderCall = encoder().calls().at(0);
    const auto tokens = asIds(encoderCall.at("input_ids"));
    // Seven bytes of tag and four of "chat". This is an ASSERT because the loop below indexes
    // `tokens` up to 10.
    ASSERT_EQ(tokens.size(), 11u);
    // "<" is byte 60, and 60 + 3 = 63.
    EXPECT_EQ(tokens.front(), 63);
    EXPECT_EQ(tokens, tokensOf("<fra>: chat"));
    EXPECT_EQ(encoderCall.inputs.at("input_ids").shape(), (std::vector<std::int64_t>{1, 11}));
    EXPECT_EQ(encoderCall.inputs.at("input_ids").dataType(), platform::ml::MLMultiArrayDataType::int32);
    // One word is sent without padding, so every position of the mask is 1.
    EXPECT_EQ(encoderCall.at("attention_mask"), std::vector<float>(11, 1.0f));
    EXPECT_EQ(encoderCall.inputs.at("attention_mask").dataType(), platform::ml::MLMultiArrayDataType::int32);

    const auto calls = decoder().calls();
    ASSERT_EQ(calls.size(), 5u); // four bytes and the end token
    // Token 0 opens the sequence. Each step sends the whole sequence so far, not just the newest
    // token: {0}, then {0, 102} after "c" (99 + 3), and so on.
    std::vector<std::int64_t> expected{0};
    for (std::size_t step = 0; step < calls.size(); ++step) {
        EXPECT_EQ(asIds(calls[step].at("decoder_input_ids")), expected);
        EXPECT_EQ(calls[step].at("encoder_attention_mask"), std::vector<float>(11, 1.0f));
        EXPECT_EQ(asIds(calls[step].at("encoder_hidden_states")), tokens);
        // The fifth call chooses the end token, which is never fed back, so nothing is added after
        // the fourth letter; index 7 + 4 would also run past the 11 tokens.
        if (step < 4)
            expected.push_back(tokens[7 + step]);
    }
    for (const auto &request : environment.requests())
        EXPECT_EQ(request.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.contains("Loaded multilingual G2P CoreML models from " + environment.kokoroFolder().string()));
    EXPECT_EQ(log.entries().at(0).category, "MultilingualG2PModel");
    EXPECT_EQ(log.entries().at(0).subsystem, "com.sonvale.tts");
}

// Tokens 3 to 258 become bytes again, other ids are dropped, and the joined bytes are read as
// UTF-8 and split into characters. No bytes or invalid UTF-8 give no result at all, while valid
// text made only of blanks gives an empty list.
TEST_F(MultilingualG2PModelTest, GeneratedBytesBecomeCharacters) {
    // Puts raw ids around the byte tokens of a text, so that ids standing for no byte can be mixed
    // in.
    const auto with = [](std::vector<std::int64_t> before, const std::string &bytes, std::vector<std::int64_t> after) {
        auto tokens = tokensOf(bytes);
        tokens.insert(tokens.begin(), before.begin(), before.end());
        tokens.insert(tokens.end(), after.begin(), after.end());
        return tokens;
    };
    // In the row that joins bytes, "ʃ" is 0xCA 0x83, so its tokens are 205 and 134. The 259
    // between them is dropped before decoding, which lets the two halves meet; decoding token by
    // token would fail there.
    const std::vector<std::tuple<std::string, std::vector<std::int64_t>, std::optional<Strings>>> cases = {
        {"two-byte letters", tokensOf("ʃa"), Strings{"ʃ", "a"}},
        {"tokens outside the bytes dropped", with({2, 0}, "ʃ", {259, 300, 2}), Strings{"ʃ"}},
        {"invalid UTF-8", tokensOf("a\xff"), std::nullopt},
        {"bytes join across a dropped token", with({}, "\xca", {259, 0x83 + 3}), Strings{"ʃ"}},
        {"nothing generated", {}, std::nullopt},
        {"only dropped tokens", {2, 259}, std::nullopt},
        {"blanks only", tokensOf(" \t\u00a0 "), Strings{}},
        {"a letter with a combining mark", tokensOf("e\u0301a"), Strings{"e\u0301", "a"}},
        {"blanks left out, line breaks kept", tokensOf("a b\tc\n"), Strings{"a", "b", "c", "\n"}},
    };
    environment.makeModelFolders({kEncoder, kDecoder});
    for (const auto &[label, emitted, expected] : cases) {
        // A new decoder for each row restarts the call count that `decoderEmitting` indexes by.
        use(echoEncoder(), decoderEmitting(emitted));
        EXPECT_EQ(model().phonemize("mot", Language::french), expected) << label;
    }
}

// The script offers 300 letters before its end token, so it is the length limit that ends the
// loop.
TEST_F(MultilingualG2PModelTest, StopsAfter128GeneratedTokens) {
    environment.makeModelFolders({kEncoder, kDecoder});
    use(echoEncoder(), decoderEmitting(std::vector<std::int64_t>(300, 'a' + 3)));
    EXPECT_EQ(model().phonemize("a", Language::italian), Strings(128, "a"));
    EXPECT_EQ(decoder().calls().size(), 128u);
    // The last input holds the start token and the first 127 letters; the 128th letter is returned
    // but never fed back.
    EXPECT_EQ(decoder().calls().back().inputs.at("decoder_input_ids").shape(), (std::vector<std::int64_t>{1, 128}));
}

// Goes from no folders, to one folder, to a failing decoder, to success, without resetting in
// between, so a failure that was remembered would show up.
TEST_F(MultilingualG2PModelTest, LoadFailuresThrowAndAreRetried) {
    const auto encoderPath = (environment.kokoroFolder() / kEncoder).string();
    try {
        // No folder exists yet, and the encoder is the one reported, with its full path.
        model().phonemize("chat", Language::french);
        FAIL() << "no error";
    } catch (const MultilingualG2PError &error) {
        EXPECT_EQ(error.kind(), MultilingualG2PErrorCode::modelLoadFailed);
        EXPECT_EQ(error.what(), "Failed to load multilingual G2P CoreML model: " + std::string(kEncoder) +
                                    " not found at " + encoderPath);
    }
    environment.makeModelFolders({kEncoder});
    EXPECT_THROW(model().ensureModelsAvailable(), MultilingualG2PError);
    EXPECT_TRUE(environment.requests().empty()); // both folders are checked before either loads

    // Now both folders exist but the map has no decoder, so the failure comes from the loader and
    // not from the folder check.
    environment.makeModelFolders({kDecoder});
    environment.models.erase(kDecoder);
    EXPECT_THROW(model().ensureModelsAvailable(), std::runtime_error); // the runtime's error, unchanged
    environment.models[kDecoder] = echoDecoder(7);
    model().ensureModelsAvailable();
    model().ensureModelsAvailable();
    // The encoder is requested again after the decoder's failure, so half a pair is not kept. The
    // second successful call adds nothing, because the loaded pair is reused.
    EXPECT_EQ(environment.requests().size(), 4u); // encoder, decoder (failed), then both again
}

TEST_F(MultilingualG2PModelTest, WithCISetAFailedLoadGivesNothing) {
    // The environment removed "CI" for the fixture; this sets it for the test body only. No
    // folders are created, so the load is bound to fail.
    testing::ScopedVariable ci("CI", "1");
    EXPECT_EQ(model().phonemize("chat", Language::french), std::nullopt);
    EXPECT_TRUE(log.contains("Multilingual G2P unavailable in CI, returning nil for word: chat"));
    // Only `phonemize` turns the failure into an empty result; asking for the models directly
    // still throws.
    EXPECT_THROW(model().ensureModelsAvailable(), MultilingualG2PError);
}

TEST_F(MultilingualG2PModelTest, FailedPredictionsGiveTheirErrors) {
    // A thrown error and a missing output end in the same message for each stage.
    // "encoder_hidden_states" is the name of the decoder's input, not of the encoder's output
    // "last_hidden_state", so that answer does not count.
    const std::vector<std::tuple<std::string, std::shared_ptr<ScriptedModel>, std::shared_ptr<ScriptedModel>,
                                 std::string>>
        cases = {
            {"encoder throws", failingModel(), echoDecoder(7), "Multilingual G2P encoder prediction failed."},
            {"encoder without its output", modelAnswering("encoder_hidden_states"), echoDecoder(7),
             "Multilingual G2P encoder prediction failed."},
            {"decoder throws", echoEncoder(), failingModel(), "Multilingual G2P decoder prediction failed."},
            {"decoder without logits", echoEncoder(), modelAnswering("scores"),
             "Multilingual G2P decoder prediction failed."},
        };
    environment.makeModelFolders({kEncoder, kDecoder});
    for (const auto &[label, encoderModel, decoderModel, message] : cases) {
        use(encoderModel, decoderModel);
        try {
            model().phonemize("chat", Language::french);
            ADD_FAILURE() << label;
        } catch (const MultilingualG2PError &error) {
            EXPECT_STREQ(error.what(), message.c_str()) << label;
        }
    }
}

TEST_F(MultilingualG2PModelTest, ConcurrentWordsGiveTheSequentialResults) {
    environment.makeModelFolders({kEncoder, kDecoder});
    const Strings words = {"chat", "été", "a", "maison", "cœur", "b c"};
    std::vector<std::optional<Strings>> sequential;
    // This pass also loads the models, so the threads below share a pair that is already in place.
    for (const auto &word : words)
        sequential.push_back(model().phonemize(word, Language::french));
    // Sized before the threads start. Each thread appends to its own inner list, so the results
    // need no lock.
    std::vector<std::vector<std::optional<Strings>>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Starting at word t makes the threads ask for different words at the same moment,
            // which would expose state shared between calls. Each makes 18 calls.
            for (std::size_t w = 0; w < 3 * words.size(); ++w)
                results[t].push_back(model().phonemize(words[(w + t) % words.size()], Language::french));
        });
    for (auto &thread : threads)
        thread.join();
    // Result k of thread t belongs to word (k + t) % 6; for t = 7 and k = 0 that is word 1, "été".
    for (std::size_t t = 0; t < 8; ++t)
        for (std::size_t k = 0; k < results[t].size(); ++k)
            EXPECT_EQ(results[t][k], sequential[(k + t) % words.size()]);
}

// The enum values, the order of `allCases` and the code strings have to stay in step, since the
// loop ties all three to one index.
TEST(MultilingualG2PLanguage, CodesPrefixesAndVoices) {
    const std::vector<std::string> codes = {"eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"};
    ASSERT_EQ(language::allCases().size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Language each = language::allCases()[i];
        EXPECT_EQ(static_cast<std::size_t>(each), i);
        EXPECT_EQ(language::charsiuCode(each), codes[i]);
        EXPECT_EQ(language::rawValue(each), codes[i]);
        EXPECT_EQ(language::fromRawValue(codes[i]), each);
        EXPECT_EQ(language::prefix(each), "<" + codes[i] + ">: ");
    }
    // Codes match exactly: other case, a shortened code or a trailing space gives no language.
    for (const char *code : {"FRA", "fr", "fra ", "", "eng"})
        EXPECT_EQ(language::fromRawValue(code), std::nullopt) << code;

    // In the accepted names the first letter gives the language and the second is "f" or "m",
    // which is already enough, as "am" shows. "fa" fails on its second letter, and an "a" carrying
    // a combining accent is not taken for a plain "a".
    const std::vector<std::pair<std::string, std::optional<Language>>> voices = {
        {"af_heart", Language::americanEnglish}, {"am", Language::americanEnglish},
        {"bm_george", Language::britishEnglish}, {"ef_dora", Language::spanish},
        {"ff_siwis", Language::french},          {"hm_omega", Language::hindi},
        {"if_sara", Language::italian},          {"jf_alpha", Language::japanese},
        {"pm_alex", Language::brazilianPortuguese}, {"zf_xiaobei", Language::mandarinChinese},
        {"a", std::nullopt},                     {"", std::nullopt},
        {"AF_heart", std::nullopt},              {"xf_voice", std::nullopt},
        {"fa", std::nullopt},                    {"a\u0301f", std::nullopt},
    };
    for (const auto &[voice, expected] : voices)
        EXPECT_EQ(language::fromKokoroVoice(voice), expected) << voice;
}

} // namespace multilingual_g2_p_model_test
} // namespace
} // namespace sonvale
