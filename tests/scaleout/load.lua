-- Load through the load balancer, with bench/wrk/journal.lua (on LUA_PATH). SCALEOUT_MIX says
-- which kinds are sent in turn: all (GET, DELETE, POST and a malformed POST), get, idempotent
-- (GET and DELETE) or post (the POST and the malformed one). tests/scaleout/run reads the WRK
-- line it prints, the requests written (sent) among them.
local journal = require("journal")

local kinds = {journal.get(), journal.delete(), journal.post('{"date":"2020-02-29","journal":"x"}'),
               journal.badpost("<x>")}
local mixes = {all = {1, 2, 3, 4}, get = {1}, idempotent = {1, 2}, post = {3, 4}}
local mix = assert(mixes[os.getenv("SCALEOUT_MIX")], "SCALEOUT_MIX: all, get, idempotent or post")
local chosen = {}
for _, k in ipairs(mix) do
    chosen[#chosen + 1] = kinds[k]
end

journal.load("/api/v1/journal/entry/2020-02-29", {["Host"] = "journal", ["Origin"] = "http://page.test"},
             chosen, true)
