-- Shared by the scenario scripts. A server that answers the wrong status or body must not look
-- fast, so every answer is compared with the expected one, and done() prints one line that
-- bench/run reads: the counts, the rate and the latency percentiles (microseconds), wrk's own
-- CPU time, and last the first unexpected answer, if any.
local journal = {}

journal.path = "/api/v1/journal/entry/2022-10-15"
journal.origin = "http://localhost:3000"

-- A valid entry of exactly 200 bytes, as a browser client would send it; bench/run's probes send
-- the same file. Its final line feed is not part of the body.
local file = assert(io.open(os.getenv("BENCH_WRK_DIR") .. "/entry.json", "rb"))
journal.entry = string.gsub(file:read("*a"), "\n$", "")
file:close()
assert(#journal.entry == 200, "the entry must be 200 bytes, is " .. #journal.entry)

-- User plus system clock ticks of this whole process, its finished threads included: a client
-- that used all of its cores was the limit, whatever the server could have done.
local function cpu_ticks()
    local stat = io.open("/proc/self/stat", "r")
    if not stat then
        return -1
    end
    local line = stat:read("*l")
    stat:close()
    -- The command name may hold spaces; the fields after its closing parenthesis do not.
    local fields = {}
    for word in string.gmatch(string.match(line, "%) (.*)$"), "%S+") do
        fields[#fields + 1] = word
    end
    return tonumber(fields[12]) + tonumber(fields[13])
end

-- Installs wrk's hooks for one scenario: every answer must have this status and this body.
function journal.expect(status, body)
    local threads = {}

    function setup(thread)
        threads[#threads + 1] = thread
    end

    function init(args)
        unexpected = 0
        sample = ""
    end

    function response(got_status, headers, got_body)
        if got_status ~= status or got_body ~= body then
            unexpected = unexpected + 1
            if sample == "" then
                sample = got_status .. ":" .. string.gsub(tostring(got_body), "%s", "_")
            end
        end
    end

    function done(summary, latency, requests)
        local bad, first = 0, ""
        for _, thread in ipairs(threads) do
            bad = bad + thread:get("unexpected")
            if first == "" then
                first = thread:get("sample")
            end
        end
        local e = summary.errors
        io.write(string.format(
            "BENCH requests=%d duration_us=%d p50_us=%d p99_us=%d unexpected=%d "
                .. "connect=%d read=%d write=%d timeout=%d cpu_ticks=%d sample=%s\n",
            summary.requests, summary.duration, latency:percentile(50),
            latency:percentile(99), bad, e.connect, e.read, e.write, e.timeout, cpu_ticks(), first))
    end
end

return journal
