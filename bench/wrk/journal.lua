-- The requests of the journal's routes, the answer each must get, and the one result line of a
-- wrk run, for the benchmark's scenarios (bench/wrk/*.lua) and the scale-out test's load
-- (tests/scaleout/load.lua); those scripts find this one through LUA_PATH.
-- A server that answers the wrong status or body must not look fast, so every answer is
-- compared with the ones its run may get; since every kind of request has an answer body of its
-- own, the body tells which kind was answered, whatever connection or order it came on. done()
-- prints one line:
--   WRK requests=... [sent=...] get=... delete=... post=... badpost=... wrong=... connect=...
--       read=... write=... timeout=... duration_us=... p50_us=... p99_us=... cpu_ticks=...
--       sample=...
-- requests: the answers wrk read; sent: the requests written, counted only where the run asks
-- (a Lua request() per request costs wrk time); one count per kind of right answer; wrong: the
-- answers none of the run's kinds gets (a balancer's own 502 or 503 among them), the first of
-- them as the sample; wrk's socket errors; latency percentiles in microseconds; wrk's own CPU
-- time, a client that used all of its cores being the limit, whatever the server could have done.
local journal = {}

local names = {"get", "delete", "post", "badpost"}

-- A GET, a DELETE and a valid POST of one date's entry, each answered 501 with its route's name.
function journal.get()
    return {name = "get", method = "GET", status = 501,
            answer = '"GetJournalEntryForDate method not implemented"\n'}
end

function journal.delete()
    return {name = "delete", method = "DELETE", status = 501,
            answer = '"DeleteJournalEntryForDate method not implemented"\n'}
end

function journal.post(body)
    return {name = "post", method = "POST", body = body, status = 501,
            answer = '"WriteJournalEntryForDate method not implemented"\n'}
end

-- A POST whose body is not JSON: 400, with the JSON decoder's word on its first byte, which the
-- answer writes as JSON does ('<' as \u003c).
function journal.badpost(body)
    local first = string.sub(body, 1, 1)
    if first == "<" then
        first = "\\u003c"
    end
    return {name = "badpost", method = "POST", body = body, status = 400,
            answer = "\"invalid character '" .. first .. "' looking for beginning of value\"\n"}
end

-- A valid entry of exactly 200 bytes, as a browser client would send it, from FOLDER/entry.json;
-- bench/run's probes send the same file. Its final line feed is not part of the body.
function journal.entry(folder)
    local file = assert(io.open(folder .. "/entry.json", "rb"))
    local entry = string.gsub(file:read("*a"), "\n$", "")
    file:close()
    assert(#entry == 200, "the entry must be 200 bytes, is " .. #entry)
    return entry
end

-- User plus system clock ticks of this whole process, its finished threads included.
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

-- Installs wrk's hooks: the KINDS of request on PATH with HEADERS, in turn. One kind without
-- COUNT_SENT is sent as wrk's own request, without a Lua call per request.
function journal.load(path, headers, kinds, count_sent)
    local threads = {}
    local rotate = #kinds > 1 or count_sent

    function setup(thread)
        threads[#threads + 1] = thread
    end

    if not rotate then
        wrk.method = kinds[1].method
        wrk.path = path
        for name, value in pairs(headers) do
            wrk.headers[name] = value
        end
        wrk.body = kinds[1].body
    end

    function init(args)
        sent, wrong, sample, turn = 0, 0, "", 0
        answered = {}
        for _, kind in ipairs(kinds) do
            answered[kind.name] = 0
        end
        if rotate then
            prepared = {}
            for i, kind in ipairs(kinds) do
                prepared[i] = wrk.format(kind.method, path, headers, kind.body)
            end
        end
    end

    if rotate then
        function request()
            turn = turn % #prepared + 1
            sent = sent + 1
            return prepared[turn]
        end
    end

    function response(status, got_headers, body)
        for _, kind in ipairs(kinds) do
            if status == kind.status and body == kind.answer then
                answered[kind.name] = answered[kind.name] + 1
                return
            end
        end
        wrong = wrong + 1
        if sample == "" then
            sample = status .. ":" .. string.gsub(string.sub(tostring(body), 1, 60), "%s", "_")
        end
    end

    function done(summary, latency, requests)
        local total = {sent = 0, wrong = 0}
        for _, name in ipairs(names) do
            total[name] = 0
        end
        local first = ""
        for _, thread in ipairs(threads) do
            total.sent = total.sent + thread:get("sent")
            total.wrong = total.wrong + thread:get("wrong")
            local a = thread:get("answered")
            for _, name in ipairs(names) do
                total[name] = total[name] + (a[name] or 0)
            end
            if first == "" then
                first = thread:get("sample")
            end
        end
        local e = summary.errors
        local sent = ""
        if count_sent then
            sent = string.format(" sent=%d", total.sent)
        end
        io.write(string.format(
            "WRK requests=%d%s get=%d delete=%d post=%d badpost=%d wrong=%d connect=%d read=%d "
                .. "write=%d timeout=%d duration_us=%d p50_us=%d p99_us=%d cpu_ticks=%d sample=%s\n",
            summary.requests, sent, total.get, total.delete, total.post, total.badpost,
            total.wrong, e.connect, e.read, e.write, e.timeout, summary.duration,
            latency:percentile(50), latency:percentile(99), cpu_ticks(), first))
    end
end

return journal
