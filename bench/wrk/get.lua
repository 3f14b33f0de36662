-- GET of one date's entry from a page of another origin.
local journal = require("journal")

journal.load("/api/v1/journal/entry/2022-10-15", {["Origin"] = "http://localhost:3000"},
             {journal.get()})
