// Writes the tests' on-device model: a deterministic one-layer llama model in GGUF form, small
// enough to generate for every build, so the whole on-device road runs with nothing downloaded.
//
// Its vocabulary is one token per byte plus <unk>, <s> and </s>. Every layer weight is zero, so
// attention and feed-forward add nothing and the residual stream holds the last token's
// embedding; embeddings are one-hot, so after the final norm the output matrix reads as a table
// of next-token preferences indexed by the last token. The table is filled so that, without a
// grammar, the model answers "ok" and stops, and under a JSON-schema grammar it picks
// `write_file` among tool names, writes "x" for every string and true for every boolean.
//
// Usage: OnDeviceTinyModel <output.gguf>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kVocab = 259; // <unk>, <s>, </s>, then the 256 bytes
constexpr std::uint32_t kUnknown = 0;
constexpr std::uint32_t kBegin = 1;
constexpr std::uint32_t kEnd = 2;
constexpr std::uint32_t kEmbedding = 320;
constexpr std::uint32_t kHeads = 5; // 64 dimensions per head, a size every backend handles
constexpr std::uint32_t kFeedForward = 64;
constexpr std::uint32_t kContext = 4096;
constexpr std::uint64_t kAlignment = 32;

std::uint32_t byteToken(unsigned char byte) { return 3u + byte; }

// GGUF value types.
enum : std::uint32_t {
    kUint32 = 4,
    kInt32 = 5,
    kFloat32 = 6,
    kBool = 7,
    kString = 8,
    kArray = 9,
};

class Writer {
public:
    void u32(std::uint32_t value) { raw(&value, sizeof value); }
    void i32(std::int32_t value) { raw(&value, sizeof value); }
    void u64(std::uint64_t value) { raw(&value, sizeof value); }
    void f32(float value) { raw(&value, sizeof value); }
    void text(std::string_view value) {
        u64(value.size());
        bytes_.append(value);
    }
    void raw(const void* data, std::size_t size) {
        bytes_.append(static_cast<const char*>(data), size);
    }
    void pad() {
        while (bytes_.size() % kAlignment != 0) bytes_.push_back('\0');
    }
    std::string& bytes() { return bytes_; }

    // Metadata entries.
    void keyU32(std::string_view key, std::uint32_t value) {
        text(key);
        u32(kUint32);
        u32(value);
    }
    void keyF32(std::string_view key, float value) {
        text(key);
        u32(kFloat32);
        f32(value);
    }
    void keyBool(std::string_view key, bool value) {
        text(key);
        u32(kBool);
        bytes_.push_back(value ? '\1' : '\0');
    }
    void keyText(std::string_view key, std::string_view value) {
        text(key);
        u32(kString);
        text(value);
    }

private:
    std::string bytes_;
};

struct Tensor {
    std::string name;
    std::vector<std::uint64_t> shape; // innermost dimension first, as GGUF stores it
    std::vector<float> values;
};

Tensor filled(std::string name, std::vector<std::uint64_t> shape, float value) {
    std::uint64_t count = 1;
    for (auto size : shape) count *= size;
    return Tensor{std::move(name), std::move(shape), std::vector<float>(count, value)};
}

// Next-token preferences: for a last token, the tokens it should be followed by, best first.
// A grammar masks what cannot come next, so each row lists the choices in the order the model
// should take them whenever several are allowed.
std::map<std::uint32_t, std::vector<std::uint32_t>> preferenceTable() {
    auto bytes = [](std::string_view characters) {
        std::vector<std::uint32_t> tokens;
        for (char c : characters) tokens.push_back(byteToken(static_cast<unsigned char>(c)));
        return tokens;
    };
    auto then = [](std::vector<std::uint32_t> tokens, std::uint32_t token) {
        tokens.push_back(token);
        return tokens;
    };
    std::map<std::uint32_t, std::vector<std::uint32_t>> table;
    // Plain answers: "ok", then the end.
    table[byteToken('o')] = bytes("k");
    table[byteToken('k')] = {kEnd};
    // JSON: a property after an opening brace or a comma; strings hold "x" (an opening quote
    // takes "x", then "w" where only names are allowed; a closing quote takes the brace); a
    // value starts as a string, else true.
    table[byteToken('{')] = bytes("\"}");
    table[byteToken(',')] = bytes("\"");
    table[byteToken('"')] = bytes("xw},");
    table[byteToken('x')] = bytes("\"");
    table[byteToken(':')] = bytes("\"t[1n");
    table[byteToken('[')] = bytes("]");
    table[byteToken(']')] = then(bytes("},"), kEnd);
    table[byteToken('1')] = bytes("},");
    table[byteToken('}')] = then({kEnd}, byteToken(','));
    // The tool name "write_file", and the end of true.
    table[byteToken('w')] = bytes("r");
    table[byteToken('r')] = bytes("iu");
    table[byteToken('i')] = bytes("tl");
    table[byteToken('t')] = bytes("er");
    table[byteToken('e')] = bytes("}\"_,");
    table[byteToken('_')] = bytes("f");
    table[byteToken('f')] = bytes("i");
    table[byteToken('l')] = bytes("el");
    table[byteToken('u')] = bytes("el");
    table[byteToken('n')] = bytes("u");
    return table;
}

// The output matrix: row `next` holds, at column `last`, how much `next` is wanted after
// `last`. Every other token after an unlisted one starts an answer ("o", or "{" where a
// grammar asks for JSON); white space and the control tokens are never wanted.
std::vector<float> outputWeights() {
    std::vector<float> weights(std::size_t{kVocab} * kEmbedding, 0.0f);
    auto set = [&](std::uint32_t last, std::uint32_t next, float value) {
        weights[std::size_t{next} * kEmbedding + last] = value;
    };
    const auto table = preferenceTable();
    const std::vector<std::uint32_t> unwanted = {kUnknown, kBegin, byteToken(' '), byteToken('\n'),
                                                 byteToken('\t'), byteToken('\r')};
    for (std::uint32_t last = 0; last < kVocab; ++last) {
        for (auto token : unwanted) set(last, token, -2.0f);
        if (last != kEnd) set(last, kEnd, -1.0f);
        auto row = table.find(last);
        const std::vector<std::uint32_t> fallback = {byteToken('o'), byteToken('{')};
        const auto& preferences = row == table.end() ? fallback : row->second;
        float value = 2.0f;
        for (auto token : preferences) {
            set(last, token, value);
            value -= 0.4f;
        }
    }
    return weights;
}

std::vector<Tensor> tensors() {
    const std::uint64_t e = kEmbedding;
    std::vector<Tensor> list;
    auto embeddings = filled("token_embd.weight", {e, kVocab}, 0.0f);
    for (std::uint32_t token = 0; token < kVocab; ++token)
        embeddings.values[std::size_t{token} * kEmbedding + token] = 1.0f;
    list.push_back(std::move(embeddings));
    list.push_back(filled("output_norm.weight", {e}, 1.0f));
    list.push_back(Tensor{"output.weight", {e, kVocab}, outputWeights()});
    list.push_back(filled("blk.0.attn_norm.weight", {e}, 1.0f));
    list.push_back(filled("blk.0.attn_q.weight", {e, e}, 0.0f));
    list.push_back(filled("blk.0.attn_k.weight", {e, e}, 0.0f));
    list.push_back(filled("blk.0.attn_v.weight", {e, e}, 0.0f));
    list.push_back(filled("blk.0.attn_output.weight", {e, e}, 0.0f));
    list.push_back(filled("blk.0.ffn_norm.weight", {e}, 1.0f));
    list.push_back(filled("blk.0.ffn_gate.weight", {e, kFeedForward}, 0.0f));
    list.push_back(filled("blk.0.ffn_up.weight", {e, kFeedForward}, 0.0f));
    list.push_back(filled("blk.0.ffn_down.weight", {kFeedForward, e}, 0.0f));
    return list;
}

void writeVocabulary(Writer& out) {
    std::vector<std::string> tokens = {"<unk>", "<s>", "</s>"};
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        tokens.emplace_back(name);
    }
    out.text("tokenizer.ggml.tokens");
    out.u32(kArray);
    out.u32(kString);
    out.u64(tokens.size());
    for (const auto& token : tokens) out.text(token);

    out.text("tokenizer.ggml.scores");
    out.u32(kArray);
    out.u32(kFloat32);
    out.u64(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) out.f32(0.0f);

    // 2 unknown, 3 control, 6 byte.
    out.text("tokenizer.ggml.token_type");
    out.u32(kArray);
    out.u32(kInt32);
    out.u64(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        out.i32(i == kUnknown ? 2 : i < 3 ? 3 : 6);
}

std::string model() {
    const auto list = tensors();
    Writer out;
    out.raw("GGUF", 4);
    out.u32(3); // version
    out.u64(list.size());
    out.u64(20); // metadata entries, counted below
    out.keyText("general.architecture", "llama");
    out.keyText("general.name", "tiny-llama");
    out.keyU32("general.file_type", 0); // all F32
    out.keyU32("general.alignment", kAlignment);
    out.keyU32("llama.context_length", kContext);
    out.keyU32("llama.embedding_length", kEmbedding);
    out.keyU32("llama.block_count", 1);
    out.keyU32("llama.feed_forward_length", kFeedForward);
    out.keyU32("llama.attention.head_count", kHeads);
    out.keyU32("llama.attention.head_count_kv", kHeads);
    out.keyF32("llama.attention.layer_norm_rms_epsilon", 1e-5f);
    out.keyU32("llama.rope.dimension_count", kEmbedding / kHeads);
    out.keyU32("llama.vocab_size", kVocab);
    out.keyText("tokenizer.ggml.model", "llama");
    writeVocabulary(out); // three entries
    out.keyU32("tokenizer.ggml.bos_token_id", kBegin);
    out.keyU32("tokenizer.ggml.eos_token_id", kEnd);
    out.keyBool("tokenizer.ggml.add_bos_token", true);

    std::uint64_t offset = 0;
    for (const auto& tensor : list) {
        out.text(tensor.name);
        out.u32(static_cast<std::uint32_t>(tensor.shape.size()));
        for (auto size : tensor.shape) out.u64(size);
        out.u32(0); // F32
        out.u64(offset);
        offset += tensor.values.size() * sizeof(float);
        offset = (offset + kAlignment - 1) / kAlignment * kAlignment;
    }
    out.pad();
    for (const auto& tensor : list) {
        out.raw(tensor.values.data(), tensor.values.size() * sizeof(float));
        out.pad();
    }
    return std::move(out.bytes());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.gguf>\n", argv[0]);
        return 2;
    }
    const auto bytes = model();
    const std::string path = argv[1];
    const auto temporary = path + ".partial";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror("rename");
        return 1;
    }
    return 0;
}
