-- Run by tools/realhost.sh with ardour7-lua after check.lua, in a host of its
-- own: reopens the session check.lua saved and checks that every deliverable
-- on its track came back with every parameter value. Environment:
--   QV_SESSION  the session's directory
--   QV_VALUES   the values check.lua wrote
-- Prints one "ok"/"FAIL" line per check and a closing "checks: N passed, N failed".
io.stdout:setvbuf("line")
local expected = dofile(os.getenv("QV_VALUES"))
local passed, failed = 0, 0

local function check(ok, what)
  if ok then passed = passed + 1; print("ok    " .. what)
  else failed = failed + 1; print("FAIL  " .. what) end
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
check(backend ~= nil, "dummy backend available")
AudioEngine:set_sample_rate(44100)
check(AudioEngine:start(false) == 0, "audio engine started")
local session = load_session(os.getenv("QV_SESSION"), "qvcheck")
check(session ~= nil, "session reopened")
if session then
  local libraries = {}
  for library in pairs(expected) do libraries[#libraries + 1] = library end
  table.sort(libraries)
  for _, library in ipairs(libraries) do
    local values = expected[library]
    local route = Session:route_by_name(library)
    local proc = not route:isnil() and route:nth_plugin(0) or nil
    if proc and not proc:isnil() then
      local count = proc:to_insert():plugin(0):parameter_count()
      local differing = {}
      for i = 1, math.max(count, #values) do
        local v = i <= count and ARDOUR.LuaAPI.get_processor_param(proc, i - 1, true) or nil
        if v ~= values[i] then differing[#differing + 1] = tostring(i - 1) end
      end
      check(#differing == 0, string.format("%s: %d parameters back after reopening%s", library, #values,
                                           #differing == 0 and "" or " (not: " .. table.concat(differing, ", ") .. ")"))
    else
      check(false, library .. ": back on its track after reopening")
    end
  end
  close_session()
end
print(string.format("checks: %d passed, %d failed", passed, failed))
