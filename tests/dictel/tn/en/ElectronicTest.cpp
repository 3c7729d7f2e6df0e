#include "tn/en/Electronic.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

TEST(ElectronicParse, EmailAddresses) {
    expect_parses(electronic::parse, {{"john.doe@example.com", "john dot doe at example dot com"},
                                      {"user_1@example.co.uk", "user underscore one at example dot co dot UK"},
                                      {"nvidia@example.com", "NVIDIA at example dot com"},
                                      {"developerprogram@example.com", "developer program at example dot com"},
                                      {"info@cuda-dev.example.org", "info at CUDA dash dev dot example dot org"},
                                      {"nvidiadrive@example.com", "NVIDIA drive at example dot com"},
                                      {"a@b", "a at B"},
                                      {"a..b@x.de", "a dot  dot b at x dot DE"},
                                      {"a+b&c~d@x.io", "a plus b ampersand c tilde d at x dot io"},
                                      {"a@@b", std::nullopt},
                                      {"a@b@c", std::nullopt},
                                      {"john doe@example.com", std::nullopt}});
}

TEST(ElectronicParse, ProtocolsAndWebAddresses) {
    expect_parses(
        electronic::parse,
        {{"https://www.example.com/index.html", "HTTPS colon slash slash WWW dot example dot com slash index dot HTML"},
         {"http://local:8080", "HTTP colon slash slash local colon eight zero eight zero"},
         {"file:///tmp/a.txt", "file colon slash slash slash tmp slash a dot txt"},
         {"ftp://ftp.example.org/pub", "FTP colon slash slash FTP dot example dot org slash pub"},
         {"HTTP://x.de/a.JSON", "HTTP colon slash slash x dot DE slash a dot JSON"},
         {"www.cuda.example.com", "WWW dot CUDA dot example dot com"},
         {"www.example.de", "WWW dot example dot DE"},
         {"WWW.Example.COM", "WWW dot example dot com"},
         {"www.a.b/c.php", "WWW dot a dot b slash c dot PHP"}});
}

TEST(ElectronicParse, BareDomainsAndFileNames) {
    expect_parses(electronic::parse, {{"example.de", "example dot DE"},
                                      {"my-site.org", "my dash site dot org"},
                                      {"v2.de", "v two dot DE"},
                                      {"example.xyz", "example dot xyz"},
                                      {"nvidia.com", "nvidia dot com"},
                                      {"photo.JPG", "photo dot jpeg"},
                                      {"index.html", "index dot html"},
                                      {"site.com/index.html", "site dot com slash index dot HTML"},
                                      {"site.com/", "site dot com slash "},
                                      {"site.com/a//b", "site dot com slash a slash slash b"},
                                      {"q?a.com", "q a dot com"}});
}

TEST(ElectronicParse, AddressesAndSlashWords) {
    expect_parses(electronic::parse, {{"1.22.333.4", "one dot two two dot three three three dot four"},
                                      {"999.0.0.1", "nine nine nine dot zero dot zero dot one"},
                                      {"yes/no", "yes slash no"},
                                      {"Yes / No", "yes slash no"},
                                      {"a/b/c", "a slash b slash c"}});
}

TEST(ElectronicParse, RejectsOtherTexts) {
    expect_parses(electronic::parse, {{"", std::nullopt},
                                      {"1.2.3", std::nullopt},
                                      {"ab.c", std::nullopt},
                                      {"and/or", std::nullopt},
                                      {"AND/OR", std::nullopt},
                                      {"a/b.c", std::nullopt},
                                      {"search?q=1", std::nullopt},
                                      {"e.g", std::nullopt},
                                      {"U.S.A", std::nullopt},
                                      {"12.34.ab", std::nullopt},
                                      {"3.14", std::nullopt},
                                      {"Mr.Smith", std::nullopt},
                                      {".com", std::nullopt},
                                      {"example.com.", std::nullopt},
                                      {"1234.5678.1.1", std::nullopt},
                                      {"hello world.com", std::nullopt}});
}

TEST(ElectronicCaseWord, TableByFlags) {
    EXPECT_EQ(electronic::case_word("uk", false, false), "uk");
    EXPECT_EQ(electronic::case_word("uk", false, true), "UK");
    EXPECT_EQ(electronic::case_word("com", true, true), "com");
    EXPECT_EQ(electronic::case_word("xyz", true, true), "XYZ");
    EXPECT_EQ(electronic::case_word("Cuda", false, false), "cuda");
    EXPECT_EQ(electronic::case_word("cuda", true, false), "CUDA");
    EXPECT_EQ(electronic::case_word("ftp", false, false), "FTP");
    EXPECT_EQ(electronic::case_word("earlyaccessprogram", true, false), "early access program");
    EXPECT_EQ(electronic::case_word("helpx", true, false), "helpx");
    EXPECT_EQ(electronic::digit_word('7'), "seven");
    EXPECT_EQ(electronic::digit_word('x'), "");
}

} // namespace
} // namespace dictel::tn::en
