// The provider route table: 66 rows in their fixed order (lookups and suggestions take the
// first match; listings keep the order), the endpoint and credential columns of the same
// rows, the host settings of the cloud routes, the request profiles, and the OpenCode Go
// roster. Nothing here is computed; provider_catalog_data assembles the descriptors.

#include "domain/types/provider_route_table.hpp"

namespace dz::domain::types::route_table {
namespace {

constexpr auto Chat = WireDialect::ChatCompletions;
constexpr auto Anthropic = WireDialect::AnthropicMessages;
constexpr auto Responses = WireDialect::OpenaiResponses;
constexpr auto Gemini = WireDialect::GoogleGemini;
constexpr auto Metered = BillingClass::Metered;
constexpr auto Local = BillingClass::Local;
constexpr auto Subscription = BillingClass::Subscription;
constexpr std::optional<std::string_view> kNoVariable = std::nullopt;
// Credential id equal to the slug.
constexpr std::string_view kSame = {};

// # | slug | display name | aliases | key variables | endpoint variable | default model | dialect | billing | flags
constexpr RouteRow kRouteRows[] = {
    {1, "openai", "OpenAI API", {"openai-api", "gpt", "chatgpt-api"}, {"OPENAI_API_KEY"}, "OPENAI_BASE_URL", "gpt-6-luna", Chat, Metered, kKey},
    {2, "openai-codex", "OpenAI Codex (Responses)", {"codex", "chatgpt", "openai-responses"}, {"CODEX_API_KEY", "OPENAI_API_KEY"}, "OPENAI_BASE_URL", "gpt-5.4", Responses, Subscription, kKey},
    {3, "anthropic", "Anthropic Claude", {"claude", "anthropic-api"}, {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}, "ANTHROPIC_BASE_URL", "claude-sonnet-5.5", Anthropic, Metered, kKey},
    {4, "claude-subscription-directsdk-experimental", "Claude Subscription", {"claude-subscription", "claude-max", "claude-code"}, {"ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY"}, "ANTHROPIC_BASE_URL", "claude-sonnet-4.6", Anthropic, Subscription, kKey},
    {5, "gemini", "Google Gemini", {"google", "google-gemini", "ai-studio", "gemini-api"}, {"GEMINI_API_KEY", "GOOGLE_API_KEY"}, "GEMINI_BASE_URL", "gemini-4-carbon", Gemini, Metered, kKey},
    {6, "deepseek", "DeepSeek", {"deepseek-chat", "deepseek-v4"}, {"DEEPSEEK_API_KEY"}, "DEEPSEEK_BASE_URL", "deepseek-v4-pro", Chat, Metered, kKey | kModelAware},
    {7, "deepseek-anthropic", "DeepSeek (Anthropic Wire)", {"deepseek-claude"}, {"DEEPSEEK_API_KEY"}, "DEEPSEEK_ANTHROPIC_BASE_URL", "deepseek-chat", Anthropic, Metered, kKey},
    {8, "openrouter", "OpenRouter", {"or"}, {"OPENROUTER_API_KEY"}, "OPENROUTER_BASE_URL", "anthropic/claude-sonnet-5.5", Chat, Metered, kKey},
    {9, "orcarouter", "OrcaRouter", {"orca-router", "orca_router"}, {"ORCAROUTER_API_KEY"}, "ORCAROUTER_BASE_URL", "deepseek/deepseek-v4.1-flash-1017", Chat, Metered, kKey},
    {10, "xai", "xAI Grok", {"x-ai", "grok"}, {"XAI_API_KEY"}, "XAI_BASE_URL", "grok-4.7", Chat, Metered, kKey},
    {11, "groq", "Groq", {"groqcloud"}, {"GROQ_API_KEY"}, "GROQ_BASE_URL", "llama-3.3-70b-versatile", Chat, Metered, kKey},
    {12, "mistral", "Mistral AI", {"mistralai", "codestral"}, {"MISTRAL_API_KEY"}, "MISTRAL_BASE_URL", "mistral-large-latest", Chat, Metered, kKey},
    {13, "qwen", "Alibaba Qwen (DashScope)", {"dashscope", "alibaba", "aliyun", "tongyi"}, {"DASHSCOPE_API_KEY", "QWEN_API_KEY"}, "DASHSCOPE_BASE_URL", "qwen3.8-max-prime", Chat, Metered, kKey},
    {14, "qwen-anthropic", "Qwen (Anthropic Wire)", {"dashscope-anthropic"}, {"DASHSCOPE_API_KEY", "QWEN_API_KEY"}, kNoVariable, "qwen3.8-max-prime", Anthropic, Metered, kKey},
    {15, "modelstudio-token-plan", "Alibaba Cloud Model Studio", {"modelstudio", "alibaba-token-plan", "dashscope-token-plan", "modelstudio_token_plan"}, {"MODELSTUDIO_API_KEY", "DASHSCOPE_API_KEY"}, "MODELSTUDIO_BASE_URL", "qwen3.8-max", Chat, Subscription, kKey},
    {16, "modelstudio-token-plan-anthropic", "Model Studio (Token Plan, Anthropic)", {"alibaba-token-plan-anthropic", "modelstudio_token_plan_anthropic"}, {"MODELSTUDIO_API_KEY", "DASHSCOPE_API_KEY"}, kNoVariable, "qwen3.8-max", Anthropic, Subscription, kKey},
    {17, "modelstudio-coding-plan", "Model Studio (Coding Plan)", {"alibaba-coding-plan", "dashscope-coding-plan", "modelstudio_coding_plan"}, {"MODELSTUDIO_API_KEY", "DASHSCOPE_API_KEY"}, kNoVariable, "qwen3.8-max", Chat, Subscription, kKey},
    {18, "modelstudio-coding-plan-anthropic", "Model Studio (Coding Plan, Anthropic)", {"alibaba-coding-plan-anthropic", "modelstudio_coding_plan_anthropic"}, {"MODELSTUDIO_API_KEY", "DASHSCOPE_API_KEY"}, kNoVariable, "qwen3.8-max", Anthropic, Subscription, kKey},
    {19, "moonshot", "Moonshot Kimi", {"moonshotai", "kimi"}, {"MOONSHOT_API_KEY", "KIMI_API_KEY"}, "MOONSHOT_BASE_URL", "kimi-k3.1-pro", Chat, Metered, kKey},
    {20, "kimi-code", "Kimi Code (Anthropic Wire)", {"kimi-coding", "moonshot-anthropic"}, {"KIMI_CODE_API_KEY", "MOONSHOT_API_KEY"}, kNoVariable, "kimi-k2.7-code", Anthropic, Subscription, kKey},
    {21, "zai", "Z.ai GLM", {"z-ai", "zhipu", "glm", "bigmodel"}, {"ZAI_API_KEY", "ZHIPU_API_KEY"}, "ZAI_BASE_URL", "glm-5.3-flashx-legal", Chat, Metered, kKey},
    {22, "zai-anthropic", "Z.ai GLM (Anthropic Wire)", {"glm-anthropic", "zhipu-anthropic"}, {"ZAI_API_KEY", "ZHIPU_API_KEY"}, kNoVariable, "glm-5.3-flashx-legal", Anthropic, Metered, kKey},
    {23, "minimax", "MiniMax", {"minimax-io"}, {"MINIMAX_API_KEY"}, "MINIMAX_BASE_URL", "MiniMax-M2.5", Chat, Metered, kKey},
    {24, "minimax-anthropic", "MiniMax (Anthropic Wire)", {"minimax-claude"}, {"MINIMAX_API_KEY"}, kNoVariable, "MiniMax-M2.5", Anthropic, Metered, kKey},
    {25, "volcengine", "Volcengine Ark", {"ark", "doubao", "bytedance"}, {"ARK_API_KEY", "VOLCENGINE_API_KEY"}, "ARK_BASE_URL", "doubao-seed-2.0-pro", Chat, Metered, kKey},
    {26, "wanjie-ark", "Wanjie Ark", {"wanjie", "wanjie_ark", "ark-wanjie", "wanjieark", "wanjie-maas"}, {"WANJIE_ARK_API_KEY", "WANJIE_API_KEY", "WANJIE_MAAS_API_KEY"}, "WANJIE_ARK_BASE_URL", "deepseek-reasoner", Chat, Metered, kKey},
    {27, "nvidia-nim", "NVIDIA NIM", {"nvidia", "nim", "build-nvidia"}, {"NVIDIA_API_KEY", "NGC_API_KEY"}, "NVIDIA_BASE_URL", "nvidia/llama-3.3-nemotron-super-49b-v1", Chat, Metered, kKey},
    {28, "together", "Together AI", {"togetherai", "together-ai"}, {"TOGETHER_API_KEY"}, "TOGETHER_BASE_URL", "deepseek-ai/DeepSeek-V3", Chat, Metered, kKey},
    {29, "fireworks", "Fireworks AI", {"fireworks-ai", "fw"}, {"FIREWORKS_API_KEY"}, "FIREWORKS_BASE_URL", "accounts/fireworks/models/deepseek-v3", Chat, Metered, kKey},
    {30, "deepinfra", "DeepInfra", {"deep-infra"}, {"DEEPINFRA_API_KEY"}, "DEEPINFRA_BASE_URL", "deepseek-ai/DeepSeek-V3", Chat, Metered, kKey},
    {31, "atlascloud", "AtlasCloud", {"atlas-cloud", "atlas_cloud", "atlas"}, {"ATLASCLOUD_API_KEY"}, "ATLASCLOUD_BASE_URL", "deepseek-ai/deepseek-v4-flash", Chat, Metered, kKey},
    {32, "siliconflow", "SiliconFlow", {"sf", "silicon-flow"}, {"SILICONFLOW_API_KEY"}, "SILICONFLOW_BASE_URL", "deepseek-ai/DeepSeek-V3", Chat, Metered, kKey},
    {33, "siliconflow-CN", "SiliconFlow (CN)", {"siliconflow-cn", "siliconflow_cn", "siliconflowcn"}, {"SILICONFLOW_API_KEY"}, "SILICONFLOW_CN_BASE_URL", "deepseek-ai/DeepSeek-V4-Pro", Chat, Metered, kKey},
    {34, "cerebras", "Cerebras", {"cerebras-ai"}, {"CEREBRAS_API_KEY"}, "CEREBRAS_BASE_URL", "llama-3.3-70b", Chat, Metered, kKey},
    {35, "baseten", "Baseten", {"baseten-ai"}, {"BASETEN_API_KEY"}, "BASETEN_BASE_URL", "deepseek-ai/DeepSeek-V3", Chat, Metered, kKey},
    {36, "novita", "Novita AI", {"novita-ai", "novitaai"}, {"NOVITA_API_KEY"}, "NOVITA_BASE_URL", "deepseek/deepseek-v3", Chat, Metered, kKey},
    {37, "arcee", "Arcee AI", {"arcee-ai", "arcee_ai"}, {"ARCEE_API_KEY"}, "ARCEE_BASE_URL", "trinity-large-thinking", Chat, Metered, kKey},
    {38, "xiaomi-mimo", "Xiaomi MiMo", {"xiaomi", "mimo"}, {"MIMO_API_KEY", "XIAOMI_API_KEY"}, "MIMO_BASE_URL", "mimo-v2-flash", Chat, Metered, kKey},
    {39, "stepfun", "StepFun", {"step", "step-ai"}, {"STEPFUN_API_KEY"}, "STEPFUN_BASE_URL", "step-3", Chat, Metered, kKey},
    {40, "huggingface", "Hugging Face Router", {"hf", "hf-inference"}, {"HF_TOKEN", "HUGGINGFACE_API_KEY"}, "HF_BASE_URL", "Qwen/Qwen3-Coder-480B-A35B-Instruct", Chat, Metered, kKey},
    {41, "modelscope", "ModelScope", {"model-scope", "model_scope", "modelscope-cn"}, {"MODELSCOPE_API_KEY"}, "MODELSCOPE_BASE_URL", "Qwen/Qwen3.5-397B-A17B", Chat, Metered, kKey},
    {42, "qianfan", "Baidu Qianfan", {"baidu-qianfan", "baidu_qianfan", "baidu"}, {"QIANFAN_API_KEY", "BAIDU_QIANFAN_API_KEY"}, "QIANFAN_BASE_URL", "ernie-4.0-turbo-8k", Chat, Metered, kKey},
    {43, "openmodel", "OpenModel", {"open-model", "open_model"}, {"OPENMODEL_API_KEY"}, "OPENMODEL_BASE_URL", "deepseek-v4-flash", Anthropic, Metered, kKey},
    {44, "sakana", "Sakana AI (Fugu)", {"sakana-ai", "sakana_ai", "fugu"}, {"FUGU_API_KEY", "SAKANA_API_KEY"}, "SAKANA_BASE_URL", "fugu", Chat, Metered, kKey},
    {45, "longcat", "Meituan LongCat", {"long-cat", "long_cat", "meituan-longcat", "meituan"}, {"LONGCAT_API_KEY"}, "LONGCAT_BASE_URL", "LongCat-2.0", Chat, Metered, kKey},
    {46, "meta", "Meta Model API", {"meta-ai", "meta_ai", "meta-model-api", "muse", "muse-spark"}, {"META_MODEL_API_KEY", "MODEL_API_KEY"}, "META_BASE_URL", "muse-spark-1.3", Chat, Metered, kKey},
    {47, "telecomjs", "TelecomJS TokenHub", {"telecom-js", "telecom_js", "telecomjs-cn", "tokenhub"}, {"TELECOMJS_API_KEY"}, "TELECOMJS_BASE_URL", "deepseek-v4-pro", Chat, Metered, kKey},
    {48, "edenai", "Eden AI", {"eden-ai", "eden_ai"}, {"EDENAI_API_KEY"}, "EDENAI_BASE_URL", "deepseek/deepseek-v4-pro", Chat, Metered, kKey},
    {49, "zenmux", "ZenMux", {"zen-mux", "zen_mux"}, {"ZENMUX_API_KEY"}, "ZENMUX_BASE_URL", "deepseek/deepseek-v4.1-flash", Chat, Metered, kKey},
    {50, "csdn", "CSDN Starmap", {"csdn-ai", "csdn_ai", "csdn-coding-plan", "starmap"}, {"CSDN_API_KEY"}, "CSDN_BASE_URL", "glm_for_coding", Chat, Metered, kKey},
    {51, "perplexity", "Perplexity Sonar", {"pplx", "sonar"}, {"PERPLEXITY_API_KEY", "PPLX_API_KEY"}, kNoVariable, "sonar-reasoning-pro", Chat, Metered, kKey},
    {52, "cohere", "Cohere", {"command-r", "command-a"}, {"COHERE_API_KEY", "CO_API_KEY"}, kNoVariable, "command-a-03-2025", Chat, Metered, kKey},
    {53, "concentrate", "Concentrate AI", {"concentrate-ai"}, {"CONCENTRATE_API_KEY"}, "CONCENTRATE_BASE_URL", "gpt-5.4", Responses, Metered, kKey},
    {54, "zevovadi", "Zevovadi", {"zevovadi-api", "zevovadi_api", "vh-api", "zevovadi-cloud"}, {"ZEVOVADI_API_KEY"}, "ZEVOVADI_API_BASE", "deepseek/deepseek-v4-pro", Chat, Metered, kKey | kModelAware},
    {55, "opencode", "OpenCode Zen", {"opencode-zen", "opencode_zen", "zen"}, {"OPENCODE_API_KEY"}, "OPENCODE_BASE_URL", "claude-sonnet-4.6", Chat, Metered, kKey | kModelAware},
    {56, "opencode-go", "OpenCode Go", {"opencode_go", "opencodego"}, {"OPENCODE_GO_API_KEY"}, "OPENCODE_GO_BASE_URL", "deepseek-v4-pro", Chat, Subscription, kKey | kModelAware},
    {57, "cline-pass", "Cline Pass", {"cline", "clinepass"}, {"CLINE_API_KEY", "CLINE_PASS_API_KEY"}, "CLINE_BASE_URL", "anthropic/claude-sonnet-4.6", Chat, Metered, kKey},
    {58, "nous", "Nous Research", {"nousresearch", "hermes"}, {"NOUS_API_KEY"}, "NOUS_BASE_URL", "Hermes-4-70B", Chat, Metered, kKey},
    {59, "ollama-cloud", "Ollama Cloud", {"ollama_cloud", "ollamacloud"}, {"OLLAMA_CLOUD_API_KEY", "OLLAMA_API_KEY"}, "OLLAMA_CLOUD_BASE_URL", "gpt-oss:120b", Chat, Metered, kKey},
    {60, "ollama", "Ollama (Local)", {"ollama-local"}, {"OLLAMA_API_KEY"}, "OLLAMA_BASE_URL", "qwen2.5-coder:14b", Chat, Local, kNoFlags},
    {61, "vllm", "vLLM (Local)", {"vllm-local"}, {"VLLM_API_KEY"}, "VLLM_BASE_URL", "Qwen/Qwen2.5-Coder-32B-Instruct", Chat, Local, kNoFlags},
    {62, "sglang", "SGLang (Local)", {"sglang-local"}, {"SGLANG_API_KEY"}, "SGLANG_BASE_URL", "Qwen/Qwen2.5-Coder-32B-Instruct", Chat, Local, kNoFlags},
    {63, "lmstudio", "LM Studio (Local)", {"lm-studio", "lms"}, {"LM_STUDIO_API_KEY"}, "LM_STUDIO_BASE_URL", "qwen2.5-coder-14b-instruct", Chat, Local, kNoFlags},
    {64, "apple-playground", "On-Device Playground", {"apple", "foundation-models", "apple-intelligence"}, {"VAVEVIV_LOCAL_MODEL_TOKEN"}, "VAVEVIV_LOCAL_MODEL_URL", "apple-foundation-local", Chat, Local, kNoFlags},
    {65, "custom", "Custom OpenAI Gateway", {"openai-compatible", "litellm", "gateway"}, {"CUSTOM_LLM_API_KEY", "LITELLM_API_KEY"}, "CUSTOM_LLM_BASE_URL", "gpt-5.4", Chat, Metered, kNoFlags},
    {66, "antigravity", "Antigravity (Retired)", {"agy"}, {}, kNoVariable, "gemini-3-pro", Chat, Metered, kKey | kRetired},
};

// # | slug | endpoint path | credential page path | credential id | pricing vendor
// A path is appended to "https://" and the route's API host; "/" stands for the bare host.
// Loopback endpoints are given whole.
constexpr EndpointRow kEndpointRows[] = {
    {1, "openai", "/v1", "/api-keys", kSame, "openai"},
    {2, "openai-codex", "/v1", "/api-keys", kSame, "openai"},
    {3, "anthropic", "/v1", "/settings/keys", kSame, "anthropic"},
    {4, "claude-subscription-directsdk-experimental", "/v1", "/settings", "claude-subscription", "anthropic"},
    {5, "gemini", "/v1beta", "/apikey", kSame, "google"},
    {6, "deepseek", "/v1", "/api_keys", kSame, "deepseek"},
    {7, "deepseek-anthropic", "/anthropic/v1", "/api_keys", "deepseek", "deepseek"},
    {8, "openrouter", "/api/v1", "/keys", kSame, "openrouter"},
    {9, "orcarouter", "/v1", "/", kSame, "openrouter"},
    {10, "xai", "/v1", "/", kSame, "x-ai"},
    {11, "groq", "/openai/v1", "/keys", kSame, "groq"},
    {12, "mistral", "/v1", "/api-keys", kSame, "mistralai"},
    {13, "qwen", "/compatible-mode/v1", "/", kSame, "qwen"},
    {14, "qwen-anthropic", "/apps/anthropic/v1", "/", "qwen", "qwen"},
    {15, "modelstudio-token-plan", "/compatible-mode/v1", "/", kSame, "qwen"},
    {16, "modelstudio-token-plan-anthropic", "/apps/anthropic", "/", "modelstudio-token-plan", "qwen"},
    {17, "modelstudio-coding-plan", "/v1", "/", "modelstudio-token-plan", "qwen"},
    {18, "modelstudio-coding-plan-anthropic", "/apps/anthropic", "/", "modelstudio-token-plan", "qwen"},
    {19, "moonshot", "/v1", "/console/api-keys", kSame, "moonshotai"},
    {20, "kimi-code", "/coding/v1", "/code", kSame, "moonshotai"},
    {21, "zai", "/api/paas/v4", "/manage-apikey/apikey-list", kSame, "z-ai"},
    {22, "zai-anthropic", "/api/anthropic/v1", "/manage-apikey/apikey-list", "zai", "z-ai"},
    {23, "minimax", "/v1", "/", kSame, "minimax"},
    {24, "minimax-anthropic", "/anthropic/v1", "/", "minimax", "minimax"},
    {25, "volcengine", "/api/v3", "/ark", kSame, "bytedance"},
    {26, "wanjie-ark", "/api/v1", "/", kSame, "deepseek"},
    {27, "nvidia-nim", "/v1", "/", kSame, "nvidia"},
    {28, "together", "/v1", "/settings/api-keys", kSame, "together"},
    {29, "fireworks", "/inference/v1", "/account/api-keys", kSame, "fireworks"},
    {30, "deepinfra", "/v1/openai", "/dash/api_keys", kSame, "deepinfra"},
    {31, "atlascloud", "/v1", "/console/api-keys", kSame, "deepseek"},
    {32, "siliconflow", "/v1", "/account/ak", kSame, "deepseek"},
    {33, "siliconflow-CN", "/v1", "/account/ak", "siliconflow", "deepseek"},
    {34, "cerebras", "/v1", "/", kSame, "cerebras"},
    {35, "baseten", "/v1", "/settings/api_keys", kSame, "deepseek"},
    {36, "novita", "/v3/openai", "/settings/key-management", kSame, "deepseek"},
    {37, "arcee", "/api/v1", "/account/api-keys", kSame, "arcee-ai"},
    {38, "xiaomi-mimo", "/v1", "/", kSame, "xiaomi"},
    {39, "stepfun", "/v1", "/", kSame, "stepfun"},
    {40, "huggingface", "/v1", "/settings/tokens", kSame, "qwen"},
    {41, "modelscope", "/v1", "/my/myaccesstoken", kSame, "qwen"},
    {42, "qianfan", "/v1", "/iam/#/iam/apikey/list", kSame, "baidu"},
    {43, "openmodel", "/", "/api-keys", kSame, "deepseek"},
    {44, "sakana", "/v1", "/", kSame, "sakana"},
    {45, "longcat", "/openai/v1", "/platform/api_keys", kSame, "longcat"},
    {46, "meta", "/v1", "/", kSame, "meta"},
    {47, "telecomjs", "/v1", "/", kSame, "deepseek"},
    {48, "edenai", "/v3", "/admin/account/developer", kSame, "openrouter"},
    {49, "zenmux", "/api/v1", "/settings/keys", kSame, "openrouter"},
    {50, "csdn", "/api/model/v1", "/", kSame, "z-ai"},
    {51, "perplexity", "/", "/settings/api", kSame, "perplexity"},
    {52, "cohere", "/compatibility/v1", "/api-keys", kSame, "cohere"},
    {53, "concentrate", "/v1", "/", kSame, "openai"},
    {54, "zevovadi", "/v1", "/", kSame, "openrouter"},
    {55, "opencode", "/zen/v1", "/zen", kSame, "anthropic"},
    {56, "opencode-go", "/zen/go/v1", "/auth", kSame, "deepseek"},
    {57, "cline-pass", "/api/v1", "/", kSame, "openrouter"},
    {58, "nous", "/v1", "/", kSame, "nousresearch"},
    {59, "ollama-cloud", "/v1", "/settings/keys", kSame, "ollama"},
    {60, "ollama", "http://127.0.0.1:11434/v1", "/", kSame, "local"},
    {61, "vllm", "http://127.0.0.1:8000/v1", "/", kSame, "local"},
    {62, "sglang", "http://127.0.0.1:30000/v1", "/", kSame, "local"},
    {63, "lmstudio", "http://127.0.0.1:1234/v1", "/", kSame, "local"},
    {64, "apple-playground", "http://127.0.0.1:11434/v1", "/documentation/foundationmodels", kSame, "local"},
    {65, "custom", "http://127.0.0.1:4000/v1", "/", kSame, "custom"},
    {66, "antigravity", "/v1beta/openai", "/apikey", kSame, "google"},
};

// Hosts are settings, not part of the table's contract: the provider's public API host and
// the web site that issues its credentials (for local servers, the server project's
// documentation site). Routes of one provider share its API host.
constexpr RouteHosts kRouteHosts[] = {
    {"openai", "api.openai.com", "platform.openai.com"},
    {"openai-codex", "api.openai.com", "platform.openai.com"},
    {"anthropic", "api.anthropic.com", "console.anthropic.com"},
    {"claude-subscription-directsdk-experimental", "api.anthropic.com", "claude.ai"},
    {"gemini", "generativelanguage.googleapis.com", "aistudio.google.com"},
    {"deepseek", "api.deepseek.com", "platform.deepseek.com"},
    {"deepseek-anthropic", "api.deepseek.com", "platform.deepseek.com"},
    {"openrouter", "openrouter.ai", "openrouter.ai"},
    {"orcarouter", "api.orcarouter.ai", "orcarouter.ai"},
    {"xai", "api.x.ai", "console.x.ai"},
    {"groq", "api.groq.com", "console.groq.com"},
    {"mistral", "api.mistral.ai", "console.mistral.ai"},
    {"qwen", "dashscope-intl.aliyuncs.com", "bailian.console.alibabacloud.com"},
    {"qwen-anthropic", "dashscope-intl.aliyuncs.com", "bailian.console.alibabacloud.com"},
    {"modelstudio-token-plan", "dashscope.aliyuncs.com", "modelstudio.console.alibabacloud.com"},
    {"modelstudio-token-plan-anthropic", "dashscope.aliyuncs.com", "modelstudio.console.alibabacloud.com"},
    {"modelstudio-coding-plan", "coding-intl.dashscope.aliyuncs.com", "modelstudio.console.alibabacloud.com"},
    {"modelstudio-coding-plan-anthropic", "coding-intl.dashscope.aliyuncs.com", "modelstudio.console.alibabacloud.com"},
    {"moonshot", "api.moonshot.ai", "platform.moonshot.ai"},
    {"kimi-code", "api.kimi.com", "www.kimi.com"},
    {"zai", "api.z.ai", "z.ai"},
    {"zai-anthropic", "api.z.ai", "z.ai"},
    {"minimax", "api.minimax.io", "platform.minimax.io"},
    {"minimax-anthropic", "api.minimax.io", "platform.minimax.io"},
    {"volcengine", "ark.cn-beijing.volces.com", "console.volcengine.com"},
    {"wanjie-ark", "maas-api.wanjiedata.com", "maas.wanjiedata.com"},
    {"nvidia-nim", "integrate.api.nvidia.com", "build.nvidia.com"},
    {"together", "api.together.xyz", "api.together.ai"},
    {"fireworks", "api.fireworks.ai", "fireworks.ai"},
    {"deepinfra", "api.deepinfra.com", "deepinfra.com"},
    {"atlascloud", "api.atlascloud.ai", "www.atlascloud.ai"},
    {"siliconflow", "api.siliconflow.com", "cloud.siliconflow.com"},
    {"siliconflow-CN", "api.siliconflow.cn", "cloud.siliconflow.cn"},
    {"cerebras", "api.cerebras.ai", "cloud.cerebras.ai"},
    {"baseten", "inference.baseten.co", "app.baseten.co"},
    {"novita", "api.novita.ai", "novita.ai"},
    {"arcee", "api.arcee.ai", "app.arcee.ai"},
    {"xiaomi-mimo", "api.xiaomimimo.com", "platform.xiaomimimo.com"},
    {"stepfun", "api.stepfun.com", "platform.stepfun.com"},
    {"huggingface", "router.huggingface.co", "huggingface.co"},
    {"modelscope", "api-inference.modelscope.cn", "modelscope.cn"},
    {"qianfan", "qianfan.baidubce.com", "console.bce.baidu.com"},
    {"openmodel", "api.openmodel.ai", "openmodel.ai"},
    {"sakana", "api.sakana.ai", "sakana.ai"},
    {"longcat", "api.longcat.chat", "longcat.chat"},
    {"meta", "api.llama.com", "llama.developer.meta.com"},
    {"telecomjs", "tokenhub.telecomjs.com", "tokenhub.telecomjs.com"},
    {"edenai", "api.edenai.run", "app.edenai.run"},
    {"zenmux", "zenmux.ai", "zenmux.ai"},
    {"csdn", "api-ai.csdn.net", "ai.csdn.net"},
    {"perplexity", "api.perplexity.ai", "www.perplexity.ai"},
    {"cohere", "api.cohere.ai", "dashboard.cohere.com"},
    {"concentrate", "api.concentrate.ai", "concentrate.ai"},
    {"zevovadi", "api.zevovadi.com", "zevovadi.com"},
    {"opencode", "opencode.ai", "opencode.ai"},
    {"opencode-go", "opencode.ai", "opencode.ai"},
    {"cline-pass", "api.cline.bot", "app.cline.bot"},
    {"nous", "inference-api.nousresearch.com", "portal.nousresearch.com"},
    {"ollama-cloud", "ollama.com", "ollama.com"},
    {"ollama", "", "ollama.com"},
    {"vllm", "", "docs.vllm.ai"},
    {"sglang", "", "docs.sglang.ai"},
    {"lmstudio", "", "lmstudio.ai"},
    {"apple-playground", "", "developer.apple.com"},
    {"custom", "", "docs.litellm.ai"},
    {"antigravity", "generativelanguage.googleapis.com", "aistudio.google.com"},
};

// Every route not named here has no profile, which reads as "standard".
constexpr RequestProfileRow kRequestProfiles[] = {
    {"openai", "standard"},
    {"openai-codex", "codex"},
    {"deepseek", "deepseek_stateless_plain_reasoning"},
    {"concentrate", "concentrate"},
};

// The OpenCode Go roster: model id and the dialect it is served in, in roster order.
constexpr provider_catalog_data::OpenCodeGoModel kOpenCodeGoRoster[] = {
    {"deepseek-v4-pro", Chat},
    {"grok-4.5", Chat},
    {"glm-5.2", Chat},
    {"glm-5.1", Chat},
    {"kimi-k3", Chat},
    {"kimi-k2.7-code", Chat},
    {"kimi-k2.6", Chat},
    {"deepseek-v4-flash", Chat},
    {"mimo-v2.5", Chat},
    {"mimo-v2.5-pro", Chat},
    {"glm-5.3-flash", Chat},
    {"glm-5.3", Chat},
    {"longcat-2.0", Chat},
    {"deepseek-v4-flash-vision-exp", Chat},
    {"hy4-preview", Chat},
    {"hy3", Chat},
    {"omen-alpha", Chat},
    {"deepseek-v4.1-flash", Chat},
    {"grok-4.6", Responses},
    {"gpt-5.6-luna", Responses},
    {"muse-spark-1.3-contributor", Responses},
    {"muse-spark-1.2-contributor", Responses},
    {"minimax-m3", Anthropic},
    {"minimax-m2.7", Anthropic},
    {"minimax-m2.5", Anthropic},
    {"qwen3.8-max", Anthropic},
    {"qwen3.8-flash", Anthropic},
    {"qwen3.7-max", Anthropic},
    {"qwen3.7-plus", Anthropic},
    {"qwen3.6-plus", Anthropic},
};

constexpr std::string_view kGoogleGenerativeLanguageHost = "generativelanguage.googleapis.com";
constexpr std::string_view kDeepseekOfficialHosts[] = {"api.deepseek.com", "api2.deepseek.com"};

static_assert(std::size(kRouteRows) == kRouteCount);
static_assert(std::size(kEndpointRows) == kRouteCount);
static_assert(std::size(kRouteHosts) == kRouteCount);
static_assert(std::size(kOpenCodeGoRoster) == kOpenCodeGoRosterSize);

} // namespace

std::span<const RouteRow> route_rows() { return kRouteRows; }
std::span<const EndpointRow> endpoint_rows() { return kEndpointRows; }
std::span<const RouteHosts> route_hosts() { return kRouteHosts; }
std::span<const RequestProfileRow> request_profiles() { return kRequestProfiles; }
std::span<const provider_catalog_data::OpenCodeGoModel> opencode_go_roster_rows() { return kOpenCodeGoRoster; }
std::string_view google_generative_language_host() { return kGoogleGenerativeLanguageHost; }
std::span<const std::string_view> deepseek_official_hosts() { return kDeepseekOfficialHosts; }

const ProviderHostSettings& default_provider_host_settings() {
    static const ProviderHostSettings settings = [] {
        ProviderHostSettings out;
        out.openai_api_base = "https://api.openai.com/v1";
        out.openai_api_host = "api.openai.com";
        for (std::string_view host : kDeepseekOfficialHosts) {
            for (std::string_view path : {"", "/v1", "/beta"}) {
                out.deepseek_api_bases.push_back("https://" + std::string(host) + std::string(path));
            }
        }
        out.anthropic_api_host = "api.anthropic.com";
        out.google_generative_language_host = std::string(kGoogleGenerativeLanguageHost);
        out.alibaba_api_domains = {"alibabacloud.com", "aliyuncs.com", "dashscope.aliyuncs.com"};
        out.referer_page = "https://dovozad-udiza.dev";
        return out;
    }();
    return settings;
}

} // namespace dz::domain::types::route_table
