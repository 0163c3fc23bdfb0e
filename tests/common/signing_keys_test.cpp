#include "signing_keys.h"

#include <gtest/gtest.h>

#include "atomic_file.h"
#include "digest.h"
#include "signed_document.h"
#include "signed_fetch.h"
#include "temp_dir.h"
#include "test_server.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

struct Publisher {
    TestServer server;
    TempDir program;
    KeyPair built = GenerateKeyPair(), next = GenerateKeyPair(), after = GenerateKeyPair(),
            stranger = GenerateKeyPair();
    uint64_t serial = 100;

    // Publishes a catalogue signed by `signer`, naming `named` as the next key (empty: none),
    // and checks it as the program would.
    SignatureCheck Fetch(const KeyPair& signer, const std::string& named,
                         const std::string& configured) {
        const std::string doc = "<downs" +
                                (named.empty() ? std::string() : " nextkey=\"" + named + "\"") +
                                "><d name=\"A\" url=\"http://127.0.0.1/a\"/></downs>";
        server.Serve("/url/down.xml", doc);
        server.Serve("/url/down.xml.sig", MakeSignatureFile("down.xml", doc, ++serial,
                                                            UtcNow() + 3600, signer.privateKey));
        return VerifyFetchedDocument({}, server.Url("/url/down.xml"), "down.xml", doc, configured,
                                     program.path());
    }
};

}  // namespace

// The publisher rotates its key: the current key names the next, both are taken until a
// document signed by the next one has been, then only the next; and so on to the key after.
TEST(SigningKeys, ADocumentMayNameTheNextKeyWhichThenTakesOver) {
    Publisher p;
    struct Step {
        const char* what;
        const KeyPair* signer;
        const KeyPair* named;
        bool accepted;
    } steps[] = {
        {"the built key names the next", &p.built, &p.next, true},
        {"the built key still signs", &p.built, nullptr, true},
        {"a key nobody named", &p.stranger, nullptr, false},
        {"the next key signs", &p.next, nullptr, true},
        {"the built key no longer does", &p.built, nullptr, false},
        {"the next key names the one after", &p.next, &p.after, true},
        {"the one after signs", &p.after, nullptr, true},
        {"the next key no longer does", &p.next, nullptr, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const SignatureCheck check =
            p.Fetch(*s.signer, s.named ? s.named->publicKey : "", p.built.publicKey);
        EXPECT_EQ(static_cast<bool>(check), s.accepted) << check.detail;
        if (!s.accepted) {
            EXPECT_EQ(check.refusal, Refusal::BadSignature);
        }
    }
    std::string problem;
    EXPECT_EQ(ReadSigningKeys(p.program.path(), "down.xml", p.built.publicKey, problem).current,
              p.after.publicKey);
    EXPECT_TRUE(problem.empty()) << problem;
    // Serials stay per document and keep rising through the rotation.
    EXPECT_TRUE(std::filesystem::exists(p.program / "down.xml.serial"));
    EXPECT_FALSE(std::filesystem::exists(p.program / "update.xml.keys"));
}

// What a document names and what the record holds are outside input.
TEST(SigningKeys, WhatIsNoKeyIsNotTaken) {
    Publisher p;
    for (const std::string& named : {std::string("not base64!"), p.next.publicKey.substr(1),
                                     p.next.publicKey + "\n", std::string(44, 'A') + "="}) {
        SCOPED_TRACE(named);
        EXPECT_TRUE(p.Fetch(p.built, named, p.built.publicKey));
        EXPECT_FALSE(p.Fetch(p.next, "", p.built.publicKey)) << "never named as a key";
    }
    EXPECT_EQ(NextKeyNamedIn("<downs nextkey=\"" + p.next.publicKey + "\"/>"), p.next.publicKey);
    EXPECT_EQ(NextKeyNamedIn("<downs><d nextkey=\"" + p.next.publicKey + "\"/></downs>"), "")
        << "only the root element names it";
    EXPECT_EQ(NextKeyNamedIn("<downs nextkey=\"" + p.next.publicKey), "") << "does not parse";

    // A damaged record falls back to the built key and says why; a record made under another
    // built key is not this build's rotation.
    for (const std::string& damaged :
         {std::string("configured=x\ncurrent=y\nnext=\n"), std::string(5000, 'k'),
          "configured=" + p.built.publicKey + "\ncurrent=" + p.next.publicKey + "\n"}) {
        WriteFileAtomically(SigningKeysFile(p.program.path(), "down.xml"), damaged);
        std::string problem;
        const SigningKeys keys =
            ReadSigningKeys(p.program.path(), "down.xml", p.built.publicKey, problem);
        EXPECT_EQ(keys.current, p.built.publicKey);
        EXPECT_FALSE(problem.empty());
    }
    RememberSigningKeys(p.program.path(), "down.xml", p.stranger.publicKey, {p.next.publicKey, ""});
    std::string problem;
    EXPECT_EQ(ReadSigningKeys(p.program.path(), "down.xml", p.built.publicKey, problem).current,
              p.built.publicKey);
    EXPECT_TRUE(problem.empty());
}
