/*
 * Tests Encrypter, which takes its cipher, key and previous keys from the app config and seals
 * text into a base64 payload: a JSON object with iv, value, mac and tag fields. CBC ciphers
 * authenticate through an HMAC of the iv and value texts in mac, and GCM ciphers through tag. A
 * payload written with an older key listed in previous keys still decrypts. The helpers open,
 * seal, with and without rewrite payloads field by field, checking which DecryptError each kind of
 * damage gives. Key parsing, generated keys, cipher names and the lookup through extensions come
 * last.
 */
#include <halvern/crypt/encrypter.hpp>

#include <halvern/config/app.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/crypt/payload.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace halvern::crypt {
namespace {

// Builds a config key text: the base64: prefix, then the base64 of length copies of fill.
std::string key_text(char fill, std::size_t length) { return "base64:" + base64::encode(std::string(length, fill)); }

// Returns the KeyError instead of throwing, for the tests of bad keys.
std::expected<Encrypter, KeyError> encrypter_of(Cipher cipher, std::optional<std::string> key,
                                                std::vector<std::string> previous = {}) {
    config::app::App app;
    app.cipher = cipher;
    app.key = std::move(key);
    app.previous_keys = std::move(previous);
    return Encrypter::from_config(app);
}

// Throws with the KeyError's text, so a bad test key fails the test loudly.
Encrypter make_encrypter(Cipher cipher, char fill = 'k', std::vector<std::string> previous = {}) {
    auto made = encrypter_of(cipher, key_text(fill, key_len(cipher)), std::move(previous));
    if (!made) throw std::runtime_error(fmt::format("no encrypter: {}", made.error()));
    return *made;
}

// Decodes and parses with no checks, so it is only for payloads known to be well formed.
json::Object open(std::string_view payload) {
    return json::parse(*base64::decode(payload))->as_object();
}

std::string seal(const json::Object& object) { return base64::encode(json::write(json::Value(object))); }

// Reads one string field; the field must exist and be a string.
std::string text(const json::Object& object, std::string_view key) { return object.find(key)->as_string(); }

// The payload with one field's text changed.
std::string with(std::string_view payload, std::string_view key, std::string value) {
    json::Object object = open(payload);
    object.insert_or_assign(std::string(key), std::move(value));
    return seal(object);
}

std::string without(std::string_view payload, std::string_view key) {
    json::Object object = open(payload);
    object.erase(key);
    return seal(object);
}

// A base64 text with one character changed to another of the alphabet, decoding to as many bytes.
std::string flip(std::string text) {
    // Index 2 lies in the first group of four characters, whose six bits all carry data, so the
    // changed text still decodes to as many bytes.
    text[2] = text[2] == 'A' ? 'B' : 'A';
    return text;
}

std::string flip_hex(std::string text) {
    // Changes the sixth hex digit of the mac, keeping it the same length.
    text[5] = text[5] == '0' ? '1' : '0';
    return text;
}

// One table row: the cipher that writes the payload, the cipher the reader uses, the change made
// in between and the expected result.
struct PayloadCase {
    std::string name;
    Cipher made_with;
    Cipher read_with;
    std::function<std::string(const std::string&)> change;
    std::expected<std::string, DecryptError> expected;
};

TEST(EncrypterPayload, FollowsTheTable) {
    const std::string kPlain = "hello world";
    using enum DecryptError;
    const Cipher cbc = Cipher::aes_256_cbc;
    const Cipher gcm = Cipher::aes_256_gcm;
    auto same = [](const std::string& p) { return p; };
    // Where the MAC covers the change, CBC gives invalid_mac, and GCM gives failed for a bad tag
    // or value. A payload that is not well-formed base64 JSON with string fields of the right
    // sizes, or that is read with the other cipher family, gives invalid_payload. A missing CBC
    // tag, unknown keys and surrounding whitespace, including U+3000, are accepted, while a CBC
    // payload carrying a tag fails.
    const std::vector<PayloadCase> cases{
        {"unchanged cbc", cbc, cbc, same, kPlain},
        {"unchanged gcm", gcm, gcm, same, kPlain},
        {"changed mac digit", cbc, cbc, [](const std::string& p) { return with(p, "mac", flip_hex(text(open(p), "mac"))); },
         std::unexpected(invalid_mac)},
        {"mac not hex", cbc, cbc, [](const std::string& p) { return with(p, "mac", std::string(64, 'z')); },
         std::unexpected(invalid_mac)},
        {"mac too short", cbc, cbc, [](const std::string& p) { return with(p, "mac", text(open(p), "mac").substr(2)); },
         std::unexpected(invalid_mac)},
        {"changed iv", cbc, cbc, [](const std::string& p) { return with(p, "iv", flip(text(open(p), "iv"))); },
         std::unexpected(invalid_mac)},
        {"changed value", cbc, cbc, [](const std::string& p) { return with(p, "value", flip(text(open(p), "value"))); },
         std::unexpected(invalid_mac)},
        {"cbc with a tag", cbc, cbc, [](const std::string& p) { return with(p, "tag", base64::encode(std::string(16, 't'))); },
         std::unexpected(failed)},
        {"cbc read as gcm", cbc, gcm, same, std::unexpected(invalid_payload)},
        {"gcm read as cbc", gcm, cbc, same, std::unexpected(invalid_payload)},
        {"gcm tag of 15 bytes", gcm, gcm,
         [](const std::string& p) { return with(p, "tag", base64::encode(base64::decode(text(open(p), "tag"))->substr(1))); },
         std::unexpected(failed)},
        {"gcm changed value", gcm, gcm, [](const std::string& p) { return with(p, "value", flip(text(open(p), "value"))); },
         std::unexpected(failed)},
        {"missing tag", cbc, cbc, [](const std::string& p) { return without(p, "tag"); }, kPlain},
        {"missing mac cbc", cbc, cbc, [](const std::string& p) { return without(p, "mac"); }, std::unexpected(invalid_payload)},
        {"missing mac gcm", gcm, gcm, [](const std::string& p) { return without(p, "mac"); }, std::unexpected(invalid_payload)},
        {"missing iv", cbc, cbc, [](const std::string& p) { return without(p, "iv"); }, std::unexpected(invalid_payload)},
        {"unknown key", cbc, cbc, [](const std::string& p) { return with(p, "extra", "x"); }, kPlain},
        {"trailing newline", cbc, cbc, [](const std::string& p) { return p + "\n"; }, kPlain},
        {"surrounding spaces", gcm, gcm, [](const std::string& p) { return "  " + p + " \u3000"; }, kPlain},
        {"iv of 15 bytes", cbc, cbc, [](const std::string& p) { return with(p, "iv", base64::encode(std::string(15, 'i'))); },
         std::unexpected(invalid_payload)},
        {"iv not base64", cbc, cbc, [](const std::string& p) { return with(p, "iv", "!!!!"); }, std::unexpected(invalid_payload)},
        {"value with stray bits", cbc, cbc,
         [](const std::string& p) {
             std::string value = text(open(p), "value");
             // Raises the last data character before the == of the 16-byte CBC value. That
             // character holds only two data bits, so the change either sets spare bits or leaves
             // the alphabet, and the case expects invalid_payload rather than invalid_mac.
             value[value.size() - 3] = static_cast<char>(value[value.size() - 3] + 1);
             return with(p, "value", value);
         },
         std::unexpected(invalid_payload)},
        {"repeated key", cbc, cbc,
         [](const std::string& p) {
             std::string json = *base64::decode(p);
             // Inserts a second iv member just before the closing brace, so the object names that
             // key twice.
             json.insert(json.size() - 1, R"(,"iv":"AAAAAAAAAAAAAAAAAAAAAA==")");
             return base64::encode(json);
         },
         std::unexpected(invalid_payload)},
        {"field not a string", cbc, cbc,
         [](const std::string& p) {
             json::Object object = open(p);
             // The JSON and keys stay valid, but mac becomes a number.
             object.insert_or_assign("mac", json::Value(1));
             return seal(object);
         },
         std::unexpected(invalid_payload)},
        {"not json", cbc, cbc, [](const std::string&) { return base64::encode("{\"iv\":"); }, std::unexpected(invalid_payload)},
        {"json array", cbc, cbc, [](const std::string&) { return base64::encode("[]"); }, std::unexpected(invalid_payload)},
        {"not base64", cbc, cbc, [](const std::string& p) { return p.substr(1); }, std::unexpected(invalid_payload)},
        {"empty", cbc, cbc, [](const std::string&) { return std::string(); }, std::unexpected(invalid_payload)},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new payload from an encrypter with the same key, so only the change and
        // the reading cipher differ between cases.
        const std::string payload = *make_encrypter(c.made_with).encrypt_string(kPlain);
        EXPECT_EQ(make_encrypter(c.read_with).decrypt_string(c.change(payload)), c.expected);
    }
}

TEST(EncrypterPayload, WritesTheFourFieldsInOrder) {
    const std::string cbc = *make_encrypter(Cipher::aes_128_cbc).encrypt_string("x");
    const json::Object object = open(cbc);
    std::vector<std::string> keys;
    for (const json::Member& member : object) keys.push_back(member.key);
    // The field order is fixed, even though CBC leaves tag empty.
    EXPECT_EQ(keys, (std::vector<std::string>{"iv", "value", "mac", "tag"}));
    EXPECT_EQ(base64::decode(text(object, "iv"))->size(), 16u);
    EXPECT_EQ(text(object, "tag"), "");
    // The CBC mac is hex HMAC-SHA256 over the iv and value texts as written in the payload, keyed
    // with the raw 16-byte key.
    EXPECT_EQ(text(object, "mac"),
              hmac::sha256_hex(std::string(16, 'k'), {text(object, "iv"), text(object, "value")}));

    const json::Object gcm = open(*make_encrypter(Cipher::aes_128_gcm).encrypt_string("x"));
    // GCM uses a 12-byte IV and adds no padding, so one plaintext byte gives one ciphertext byte;
    // the tag is 16 bytes and mac stays empty.
    EXPECT_EQ(base64::decode(text(gcm, "iv"))->size(), 12u);
    EXPECT_EQ(base64::decode(text(gcm, "value"))->size(), 1u);
    EXPECT_EQ(base64::decode(text(gcm, "tag"))->size(), 16u);
    EXPECT_EQ(text(gcm, "mac"), "");
}

TEST(EncrypterPayload, IsTheJsonOfItsFields) {
    for (Cipher cipher : kCiphers) {
        // Lengths around the 16-byte block: empty, one byte, one short of a block, a whole block,
        // one over, and many blocks.
        for (std::size_t length : {0, 1, 15, 16, 17, 1024}) {
            SCOPED_TRACE(fmt::format("{} {}", name(cipher), length));
            const std::string json = *base64::decode(*make_encrypter(cipher).encrypt_string(std::string(length, 'p')));
            const auto fields = Payload::from_json(json);
            ASSERT_TRUE(fields);
            // The JSON the encrypter writes is byte for byte what Payload writes for the same
            // fields, so spacing and key order agree.
            EXPECT_EQ(json, fields->to_json());
        }
    }
}

TEST(Encrypter, TextMustBeUtf8ToTheLastByte) {
    const std::string ascii(19, 'a');
    // The first four cases break UTF-8 in different ways, one of them by cutting a sequence short
    // at the very end. The last case mixes valid two-, three- and four-byte sequences.
    const std::pair<std::string, bool> cases[] = {
        {ascii + "\xff" + ascii, false},
        {std::string(8, 'a') + "\xc3", false},
        {ascii + "\xc0\xaf" + ascii, false},
        {ascii + "\xed\xa0\x80", false},
        {ascii + "\xc3\xa9" + ascii + "\xe6\x97\xa5\xf0\x9f\x98\x80", true},
    };
    const Encrypter e = make_encrypter(Cipher::aes_256_cbc);
    for (const auto& [plain, valid] : cases) {
        SCOPED_TRACE(plain);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(plain.data());
        // encrypt takes raw bytes, so invalid text can be sealed; decrypt_string must then refuse
        // it with failed.
        const auto back = e.decrypt_string(*e.encrypt({raw, plain.size()}));
        using Back = std::expected<std::string, DecryptError>;
        EXPECT_EQ(back, valid ? Back(plain) : Back(std::unexpected(DecryptError::failed)));
    }
}

TEST(Encrypter, RoundTripsEveryCipherWithFreshIvs) {
    const std::string binary("\xff\x00\xfe", 3);
    for (Cipher cipher : kCiphers) {
        SCOPED_TRACE(name(cipher));
        const Encrypter e = make_encrypter(cipher);
        const std::string first = *e.encrypt_string("same text");
        const std::string second = *e.encrypt_string("same text");
        // Each call draws a fresh IV, so two payloads of the same text differ.
        EXPECT_NE(first, second);
        EXPECT_EQ(e.decrypt_string(first), "same text");
        EXPECT_EQ(e.decrypt_string(second), "same text");

        const std::string empty = *e.encrypt_string("");
        EXPECT_EQ(e.decrypt_string(empty), "");
        // Empty text gives no GCM ciphertext but one whole 16-byte padding block for CBC.
        EXPECT_EQ(base64::decode(text(open(empty), "value"))->size(), is_aead(cipher) ? 0u : 16u);

        // Bytes that aren't UTF-8 come back through the byte form only.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(binary.data());
        const std::string payload = *e.encrypt({raw, binary.size()});
        EXPECT_EQ(e.decrypt(payload), (std::vector<std::uint8_t>(raw, raw + binary.size())));
        EXPECT_EQ(e.decrypt_string(payload), std::unexpected(DecryptError::failed));
    }
}

TEST(Encrypter, ReadsPayloadsOfPreviousKeysAndWritesWithTheCurrentOne) {
    for (Cipher cipher : {Cipher::aes_256_cbc, Cipher::aes_128_gcm}) {
        SCOPED_TRACE(name(cipher));
        const std::string old = *make_encrypter(cipher, 'o').encrypt_string("old");
        const std::string older = *make_encrypter(cipher, 'p').encrypt_string("older");
        // The current key is built from 'n', the previous keys from 'o' and then 'p'.
        const Encrypter rotated = make_encrypter(cipher, 'n', {key_text('o', key_len(cipher)), key_text('p', key_len(cipher))});
        EXPECT_EQ(rotated.decrypt_string(old), "old");
        EXPECT_EQ(rotated.decrypt_string(older), "older");
        EXPECT_EQ(rotated.key(), std::string(key_len(cipher), 'n'));
        // keys() counts the current key and both previous ones.
        EXPECT_EQ(rotated.keys().size(), 3u);
        const std::string fresh = *rotated.encrypt_string("new");
        // New payloads use the current key, so an encrypter holding only that key reads them.
        EXPECT_EQ(make_encrypter(cipher, 'n').decrypt_string(fresh), "new");
        const auto stranger = make_encrypter(cipher, 's').decrypt_string(old);
        // When no key matches, CBC stops at the MAC check and GCM at the tag, hence the two
        // different errors.
        EXPECT_EQ(stranger, std::unexpected(is_aead(cipher) ? DecryptError::failed : DecryptError::invalid_mac));
    }
}

TEST(EncrypterKeys, AreReadAsTheSettingsGiveThem) {
    // Error messages embed the key-generation command, so the expected texts are built from it.
    const std::string command = key_generate_command();
    auto text_of = [](const std::expected<Encrypter, KeyError>& made) {
        return made ? std::string("ok") : fmt::format("{}", made.error());
    };
    EXPECT_EQ(text_of(encrypter_of(Cipher::aes_256_cbc, key_text('k', 32))), "ok");
    // A key without the prefix is its own bytes.
    const auto passphrase = encrypter_of(Cipher::aes_256_cbc, std::string(32, 'p'));
    ASSERT_TRUE(passphrase);
    EXPECT_EQ(passphrase->key(), std::string(32, 'p'));

    EXPECT_EQ(text_of(encrypter_of(Cipher::aes_128_cbc, key_text('k', 32))),
              "the application encryption key is 32 bytes, but aes-128-cbc needs 16; run `" + command +
                  "` to create a new one");
    // The error value carries the cipher and the key's actual length in bytes.
    EXPECT_EQ(encrypter_of(Cipher::aes_128_cbc, key_text('k', 32)).error(),
              KeyError(KeyError::InvalidLength{Cipher::aes_128_cbc, 32}));
    // A missing key and an empty one both count as missing, and previous keys are then not looked
    // at.
    for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        EXPECT_EQ(text_of(encrypter_of(Cipher::aes_256_cbc, none, {"not even looked at"})),
                  "no application encryption key has been specified; run `" + command + "` to create one");
    }
    EXPECT_EQ(text_of(encrypter_of(Cipher::aes_256_cbc, "base64:abc")),
              "the application encryption key isn't valid base64");

    // Previous keys are numbered from 1 in errors; here the second one, base64:%%, is the bad one.
    const auto second_bad = encrypter_of(Cipher::aes_256_gcm, key_text('k', 32), {key_text('a', 32), "base64:%%"});
    ASSERT_FALSE(second_bad);
    EXPECT_EQ(second_bad.error(), KeyError(KeyError::InvalidPreviousKey{Cipher::aes_256_gcm, 2}));
    EXPECT_EQ(text_of(second_bad),
              "key 2 of `APP_PREVIOUS_KEYS` isn't a valid aes-256-gcm key; list previous keys as they were set in "
              "`APP_KEY`, with their `base64:` prefix");
}

TEST(EncrypterKeys, GeneratedKeysFitTheirCipher) {
    for (Cipher cipher : kCiphers) {
        SCOPED_TRACE(name(cipher));
        const std::string key = Encrypter::generate_key(cipher);
        ASSERT_TRUE(key.starts_with("base64:"));
        // base64: is 7 characters. A 32-byte key encodes to 44 characters and a 16-byte key to 24
        // with padding, giving 51 and 31.
        EXPECT_EQ(key.size(), key_len(cipher) == 32 ? 51u : 31u);
        EXPECT_EQ(base64::decode(key.substr(7))->size(), key_len(cipher));
        EXPECT_TRUE(encrypter_of(cipher, key));
        // Each call draws new random bytes, so two keys differ.
        EXPECT_NE(key, Encrypter::generate_key(cipher));
    }
}

TEST(Cipher, NamesAndLengthsFollowTheTable) {
    EXPECT_EQ(from_name("aes-128-gcm"), Cipher::aes_128_gcm);
    // Names match exactly: no case folding here and, below, no trimming of spaces.
    EXPECT_EQ(from_name("AES-128-GCM"), std::unexpected(KeyError(KeyError::UnsupportedCipher{"AES-128-GCM"})));
    EXPECT_EQ(fmt::format("{}", from_name(" aes-256-cbc").error()),
              "the cipher ` aes-256-cbc` isn't supported; supported ciphers are: aes-128-cbc, aes-256-cbc, "
              "aes-128-gcm, aes-256-gcm");
    // The enum is stored in one byte.
    EXPECT_EQ(sizeof(Cipher), 1u);
    for (Cipher cipher : kCiphers) EXPECT_EQ(from_name(name(cipher)), cipher);
    EXPECT_EQ(key_len(Cipher::aes_128_cbc), 16u);
    EXPECT_EQ(key_len(Cipher::aes_256_gcm), 32u);
    EXPECT_EQ(iv_len(Cipher::aes_256_cbc), 16u);
    EXPECT_EQ(iv_len(Cipher::aes_128_gcm), 12u);
}

// A minimal extensions object: get<T> returns the stored result whatever T is, or null when
// nothing is stored.
struct FakeExtensions {
    std::optional<EncrypterResult> stored;
    template <class T>
    const T* get() const noexcept {
        return stored ? &*stored : nullptr;
    }
};

TEST(EncrypterLookup, GivesTheAttachedEncrypterOrItsKeyError) {
    // With no result attached, the lookup gives KeyError::Missing.
    EXPECT_EQ(encrypter(FakeExtensions{}).error(), KeyError(KeyError::Missing{}));
    const KeyError bad(KeyError::InvalidEncoding{});
    // An attached key error is passed through as it is.
    EXPECT_EQ(encrypter(FakeExtensions{EncrypterResult(std::unexpected(bad))}).error(), bad);
    const Encrypter e = make_encrypter(Cipher::aes_256_cbc);
    const auto found = encrypter(FakeExtensions{EncrypterResult(e)});
    ASSERT_TRUE(found);
    // Equal data pointers show the found encrypter shares key storage with e rather than holding
    // its own copy.
    EXPECT_EQ(found->key().data(), e.key().data());  // the same shared key list
}

}  // namespace
}  // namespace halvern::crypt
