-- POST whose 200-byte body is not JSON: the journal server finds the fault at the first byte.
-- nginx cannot read JSON; "X-Bench: bad" tells it to answer as the journal server does, and the
-- journal server ignores that header.
local journal = require("journal")

journal.load("/api/v1/journal/entry/2022-10-15",
             {["Origin"] = "http://localhost:3000", ["Content-Type"] = "application/json",
              ["X-Bench"] = "bad"},
             {journal.badpost("x" .. string.sub(journal.entry(os.getenv("BENCH_WRK_DIR")), 2))})
