// The application's on-device model helper: runs one GGUF model on node-llama-cpp and answers
// JSON lines on standard input, one reply object per line on standard output. It exits at the
// end of its input.
//
// Requests (each with a numeric "id"):
//   {"op":"load","path":"/abs/model.gguf","threads":0}     threads 0 = the library's choice
//   {"op":"status"}
//   {"op":"respond","instructions":"…","prompt":"…","stream":false}
//   {"op":"structured","instructions":"…","prompt":"…","schema":{…},"includeSchema":true,
//    "temperature":0.2}
//   {"op":"cancel","target":7}
// Replies:
//   {"id":7,"piece":"text"}                                 streamed text, in order
//   {"id":7,"ok":true,"text":"…","generationMs":12.5,"tokens":3}
//   {"id":7,"ok":true,"state":"ready","contextSize":4096}   load and status
//   {"id":7,"ok":false,"error":{"kind":"…","description":"…"}}
//   {"ok":false,"fatal":true,"error":{…}}                   before exiting on a broken set-up
//
// Nothing is ever downloaded or built: the prebuilt CPU binary must be present, no model URI is
// resolved, and the only file opened is the one the application names in "load".

import { createInterface } from "node:readline";
import { stat } from "node:fs/promises";
import { isAbsolute } from "node:path";

// Only reply lines may reach standard output; the library's own messages go to standard error.
console.log = console.error;
console.info = console.error;
console.debug = console.error;

process.env.NODE_LLAMA_CPP_SKIP_DOWNLOAD = "true";

const kContextSize = 4096;
const kSequences = 2;
const kSchemaLine = "Answer with JSON that matches this JSON Schema:";

function send(message) {
    process.stdout.write(JSON.stringify(message) + "\n");
}

function failure(kind, description) {
    return { kind, description: String(description ?? "") };
}

let library = null; // the node-llama-cpp module
let llama = null;
let model = null;
let context = null;
let loading = null;
const freeSequences = [];
const sequenceWaiters = [];
const calls = new Map(); // id -> AbortController

async function importLibrary() {
    if (library) return library;
    try {
        library = await import("node-llama-cpp");
    } catch (error) {
        throw failure("unavailable",
            `The node-llama-cpp package could not be loaded: ${error.message}`);
    }
    return library;
}

async function load(path, threads) {
    if (typeof path !== "string" || !isAbsolute(path))
        throw failure("unavailable", "The model path is not an absolute path.");
    const info = await stat(path).catch(() => null);
    if (!info || !info.isFile())
        throw failure("assetsUnavailable", "The model file is missing or is not a regular file.");
    const { getLlama } = await importLibrary();
    try {
        llama = await getLlama({
            gpu: false,
            build: "never",
            usePrebuiltBinaries: true,
            progressLogs: false,
            logLevel: "error",
            logger: (level, message) => process.stderr.write(`[llama ${level}] ${message}\n`),
            ...(threads > 0 ? { maxThreads: threads } : {}),
        });
    } catch (error) {
        throw failure("unavailable", `No usable llama.cpp binary: ${error.message}`);
    }
    try {
        model = await llama.loadModel({ modelPath: path, gpuLayers: 0 });
    } catch (error) {
        throw failure("unavailable", `The model file could not be loaded: ${error.message}`);
    }
    try {
        context = await model.createContext({
            contextSize: kContextSize,
            sequences: kSequences,
            ...(threads > 0 ? { threads } : {}),
        });
    } catch (error) {
        throw failure("unavailable", `The model's context could not be created: ${error.message}`);
    }
    for (let i = 0; i < kSequences; i++) freeSequences.push(context.getSequence());
}

function takeSequence(signal) {
    if (freeSequences.length > 0) return Promise.resolve(freeSequences.pop());
    return new Promise((resolve, reject) => {
        const waiter = { resolve, reject };
        sequenceWaiters.push(waiter);
        signal.addEventListener("abort", () => {
            const index = sequenceWaiters.indexOf(waiter);
            if (index >= 0) sequenceWaiters.splice(index, 1);
            reject(failure("cancelled", "The request was cancelled."));
        }, { once: true });
    });
}

async function giveBack(sequence) {
    // A fresh session per call: nothing of one call's history may reach the next.
    await sequence.clearHistory().catch(() => {});
    const waiter = sequenceWaiters.shift();
    if (waiter) waiter.resolve(sequence);
    else freeSequences.push(sequence);
}

function tokenCount(text) {
    return model.tokenize(text).length;
}

async function generate(request, signal) {
    if (loading) await loading.catch(() => {});
    if (!model) throw failure("other", "The model is not loaded.");
    const structured = request.op === "structured";
    const instructions = String(request.instructions ?? "");
    let prompt = String(request.prompt ?? "");
    if (structured && request.includeSchema)
        prompt += `\n\n${kSchemaLine}\n${JSON.stringify(request.schema)}`;
    // The library would shift the context (drop history) to make room; a prompt that does not
    // fit is refused before anything is generated instead.
    if (tokenCount(instructions) + tokenCount(prompt) >= context.contextSize)
        throw failure("exceededContextWindowSize", "The prompt does not fit the context window.");

    let grammar = null;
    if (structured) {
        try {
            grammar = await llama.createGrammarForJsonSchema(request.schema);
        } catch (error) {
            throw failure("other", `The JSON schema was refused: ${error.message}`);
        }
    }

    const sequence = await takeSequence(signal);
    const { LlamaChatSession } = library;
    let text = "";
    let windowFull = false;
    // The generation stops on the caller's cancel and where the library would shift the
    // context: the answer never continues over a window it no longer sees whole.
    const stopper = new AbortController();
    const cancel = () => stopper.abort();
    signal.addEventListener("abort", cancel, { once: true });
    if (signal.aborted) stopper.abort();
    const session = new LlamaChatSession({
        contextSequence: sequence,
        autoDisposeSequence: false,
        systemPrompt: instructions,
        contextShift: {
            strategy: ({ chatHistory }) => {
                windowFull = true;
                stopper.abort();
                return { chatHistory: [...chatHistory] };
            },
        },
    });
    const started = performance.now();
    try {
        const options = {
            signal: stopper.signal,
            stopOnAbortSignal: false,
            onTextChunk: (chunk) => {
                text += chunk;
                if (request.stream && chunk !== "") send({ id: request.id, piece: chunk });
            },
        };
        if (structured) {
            options.grammar = grammar;
            options.temperature = Number(request.temperature ?? 0.2);
        }
        const answer = await session.prompt(prompt, options);
        const generationMs = performance.now() - started;
        const tokens = model.tokenize(answer, false, "trimLeadingSpace").length;
        return { text: answer, generationMs, tokens };
    } catch (error) {
        if (signal.aborted) throw failure("cancelled", "The request was cancelled.");
        if (windowFull) {
            // Plain text stops at the window's end; structured output cut there is no answer.
            if (structured)
                throw failure("exceededContextWindowSize",
                    "The answer overflowed the context window.");
            return { text, generationMs: performance.now() - started };
        }
        throw failure("other", error.message ?? String(error));
    } finally {
        signal.removeEventListener("abort", cancel);
        session.dispose({ disposeSequence: false });
        await giveBack(sequence);
    }
}

async function handle(request) {
    const id = request.id;
    switch (request.op) {
    case "load": {
        if (!loading) loading = load(request.path, Number(request.threads ?? 0));
        try {
            await loading;
            send({ id, ok: true, state: "ready", contextSize: context.contextSize });
        } catch (error) {
            send({ id, ok: false, error: error.kind ? error : failure("other", error.message) });
        }
        return;
    }
    case "status":
        send({ id, ok: true, state: model ? "ready" : loading ? "loading" : "empty" });
        return;
    case "cancel":
        calls.get(request.target)?.abort();
        return;
    case "respond":
    case "structured": {
        const controller = new AbortController();
        calls.set(id, controller);
        try {
            const result = await generate(request, controller.signal);
            send({ id, ok: true, ...result });
        } catch (error) {
            send({ id, ok: false, error: error.kind ? error : failure("other", error.message) });
        } finally {
            calls.delete(id);
        }
        return;
    }
    default:
        send({ id, ok: false, error: failure("other", `Unknown operation: ${request.op}`) });
    }
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
    let request;
    try {
        request = JSON.parse(line);
    } catch {
        send({ ok: false, fatal: true, error: failure("other", "A request line was not JSON.") });
        process.exit(2);
    }
    handle(request).catch((error) => {
        const description = error.message ?? String(error);
        send({ id: request.id, ok: false, error: failure("other", description) });
    });
});
lines.on("close", () => process.exit(0));
