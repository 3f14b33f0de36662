-- Load through the load balancer. Each answer is compared with the one its request must get;
-- since every kind of request has an answer body of its own, the body tells which kind was
-- answered, whatever connection or order it came on. SCALEOUT_MIX says which kinds are sent in
-- turn: all (GET, DELETE, POST and a malformed POST), get, idempotent (GET and DELETE) or post
-- (the POST and the malformed one). done() prints one line that
-- tests/scaleout/run reads: the requests each thread wrote, the answers of each kind, the
-- wrong answers (a status and body no request gets, such as the balancer's own 502 or 503)
-- with the first of them, wrk's socket errors, and the 99th percentile of latency.
local path = "/api/v1/journal/entry/2020-02-29"
local headers = {["Host"] = "journal", ["Origin"] = "http://page.test"}
local kinds = {
    {"GET", nil, 501, '"GetJournalEntryForDate method not implemented"\n'},
    {"DELETE", nil, 501, '"DeleteJournalEntryForDate method not implemented"\n'},
    {"POST", '{"date":"2020-02-29","journal":"x"}', 501,
     '"WriteJournalEntryForDate method not implemented"\n'},
    {"POST", "<x>", 400, "\"invalid character '\\u003c' looking for beginning of value\"\n"},
}
local mixes = {all = {1, 2, 3, 4}, get = {1}, idempotent = {1, 2}, post = {3, 4}}
local mix = assert(mixes[os.getenv("SCALEOUT_MIX")], "SCALEOUT_MIX: all, get, idempotent or post")

local threads = {}

function setup(thread)
    threads[#threads + 1] = thread
end

function init(args)
    sent, wrong, sample, turn = 0, 0, "", 0
    answered = {0, 0, 0, 0}
    prepared = {}
    for i, kind in ipairs(mix) do
        local k = kinds[kind]
        prepared[i] = wrk.format(k[1], path, headers, k[2])
    end
end

function request()
    turn = turn % #prepared + 1
    sent = sent + 1
    return prepared[turn]
end

function response(status, got_headers, body)
    for _, kind in ipairs(mix) do
        if status == kinds[kind][3] and body == kinds[kind][4] then
            answered[kind] = answered[kind] + 1
            return
        end
    end
    wrong = wrong + 1
    if sample == "" then
        sample = status .. ":" .. string.gsub(string.sub(tostring(body), 1, 60), "%s", "_")
    end
end

function done(summary, latency, requests)
    local total = {sent = 0, wrong = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0}
    local first = ""
    for _, thread in ipairs(threads) do
        total.sent = total.sent + thread:get("sent")
        total.wrong = total.wrong + thread:get("wrong")
        local a = thread:get("answered")
        total.a1, total.a2 = total.a1 + a[1], total.a2 + a[2]
        total.a3, total.a4 = total.a3 + a[3], total.a4 + a[4]
        if first == "" then
            first = thread:get("sample")
        end
    end
    local e = summary.errors
    io.write(string.format(
        "LOAD sent=%d get=%d delete=%d post=%d badpost=%d wrong=%d connect=%d read=%d "
            .. "write=%d timeout=%d duration_us=%d p99_us=%d sample=%s\n",
        total.sent, total.a1, total.a2, total.a3, total.a4, total.wrong, e.connect, e.read,
        e.write, e.timeout, summary.duration, latency:percentile(99), first))
end
