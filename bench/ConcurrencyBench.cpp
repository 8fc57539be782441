// The toolkit's cost on the hot paths: every input report crosses a stream, every device call
// hops onto the runtime's actor and back.
#include "concurrency/Actor.h"
#include "concurrency/AsyncStream.h"

#include <asio/io_context.hpp>

#include <benchmark/benchmark.h>

namespace korvel {
namespace {

asio::awaitable<void> consumeAll(AsyncStream<int>& stream, int64_t& sum) {
    while (auto element = co_await stream.next()) sum += *element;
}

// One element yielded to a waiting consumer and received by it (yield, post, resume, wait again).
void BM_StreamYieldToWaitingConsumer(benchmark::State& state) {
    asio::io_context io;
    auto [stream, continuation] = AsyncStream<int>::make(StreamBuffering::newest(128));
    int64_t sum = 0;
    spawnTask(io.get_executor(), consumeAll(stream, sum));
    io.poll();
    for (auto _ : state) {
        continuation.yield(1);
        io.poll_one();
    }
    continuation.finish();
    io.restart();
    io.poll();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_StreamYieldToWaitingConsumer);

asio::awaitable<int> onActor(int value) { co_return value + 1; }

asio::awaitable<void> hopLoop(benchmark::State& state, SerialExecutor actor) {
    int value = 0;
    for (auto _ : state) {
        const int next = co_await runOn(actor, onActor(value));
        value = next;
    }
    benchmark::DoNotOptimize(value);
}

// One call onto an actor's serial executor and back to the caller.
void BM_ActorHopAndBack(benchmark::State& state) {
    asio::io_context io;
    auto actor = makeSerialExecutor(io.get_executor());
    spawnTask(io.get_executor(), hopLoop(state, actor));
    io.run();
}
BENCHMARK(BM_ActorHopAndBack);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();
