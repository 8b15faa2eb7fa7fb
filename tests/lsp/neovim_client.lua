-- Drives Neovim's built-in LSP client against `quillproof lsp`, as a user's
-- configuration would (see docs/user/lsp.md), and writes one line per step
-- to $QUILL_RESULT: "ok STEP" or "fail STEP: what went wrong".
--
--   QUILLPROOF=... QUILL_SERVER=http://127.0.0.1:PORT QUILL_DOCUMENT=a.md \
--   QUILL_RESULT=out.txt nvim --headless --clean -u NONE -l? -c 'luafile neovim_client.lua'
--
-- Every wait is bounded (vim.wait with a timeout); nothing sleeps.
local results = {}
local function step(name, ok, detail)
  table.insert(results, (ok and 'ok ' or 'fail ') .. name .. (ok and '' or (': ' .. tostring(detail))))
  return ok
end
local function finish()
  local file = io.open(os.getenv('QUILL_RESULT'), 'w')
  file:write(table.concat(results, '\n') .. '\n')
  file:close()
  vim.cmd('qall!')
end

local WAIT = 30000

local ok, err = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('QUILL_DOCUMENT')))
  local buffer = vim.api.nvim_get_current_buf()

  local client_id = vim.lsp.start_client({
    name = 'quillproof',
    cmd = { os.getenv('QUILLPROOF'), 'lsp', '--server', os.getenv('QUILL_SERVER') },
    root_dir = vim.fn.getcwd(),
    init_options = { quillproof = { debounce = 50 } },
  })
  if not step('start', client_id ~= nil, 'no client') then return end
  vim.lsp.buf_attach_client(buffer, client_id)
  local client = vim.lsp.get_client_by_id(client_id)

  local function diagnostics()
    return vim.diagnostic.get(buffer)
  end
  local function find(code)
    for _, d in ipairs(diagnostics()) do
      local c = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code)
      if c and tostring(c):find(code, 1, true) then return d end
    end
  end

  -- Diagnostics at the right place, on the emoji line too: Neovim turns the
  -- server's UTF-16 columns into byte columns of the buffer line.
  local got = vim.wait(WAIT, function() return find('gn_') ~= nil and find('esp_') ~= nil end, 20)
  if not step('diagnostics', got, vim.inspect(diagnostics())) then return end
  local grammar = find('gn_')
  local line = vim.api.nvim_buf_get_lines(buffer, grammar.lnum, grammar.lnum + 1, false)[1]
  local chat = line:find('chat', 1, true) - 1
  step('emoji line position', grammar.lnum == 0 and grammar.col == chat and grammar.end_col == chat + 4,
       vim.inspect(grammar))
  local spacing = find('esp_')
  step('second paragraph position', spacing.lnum == 2 and spacing.col == 2, vim.inspect(spacing))

  -- A quick fix from the server, applied as the editor applies it.
  local params = {
    textDocument = { uri = vim.uri_from_bufnr(buffer) },
    range = { start = { line = 0, character = 15 }, ['end'] = { line = 0, character = 15 } },
    context = { diagnostics = {} },
  }
  local answer = client.request_sync('textDocument/codeAction', params, WAIT, buffer)
  local actions = answer and answer.result or {}
  local fix
  for _, action in ipairs(actions) do
    if action.edit and not fix then fix = action end
  end
  if not step('code actions', fix ~= nil, vim.inspect(answer)) then return end
  vim.lsp.util.apply_workspace_edit(fix.edit, client.offset_encoding)
  local fixed = vim.api.nvim_buf_get_lines(buffer, 0, 1, false)[1]
  step('quick fix applied', fixed:find('des chats', 1, true) ~= nil, fixed)
  -- The edit reaches the server as an incremental change; its fresh check drops the error.
  got = vim.wait(WAIT, function() return find('gn_') == nil and find('esp_') ~= nil end, 20)
  step('diagnostics after the fix', got, vim.inspect(diagnostics()))

  -- Settings from the editor: switching the "esp" option off goes through
  -- the configuration store, the checker asks to proofread again, and the
  -- double space is no longer reported.
  client.notify('workspace/didChangeConfiguration',
                { settings = { quillproof = { options = { esp = false } } } })
  got = vim.wait(WAIT, function() return #diagnostics() == 0 end, 20)
  step('settings change', got, vim.inspect(diagnostics()))

  -- A clean end: shutdown and exit, the server process gone.
  client.stop()
  got = vim.wait(WAIT, function() return client.is_stopped() end, 20)
  step('stopped', got, 'still running')
end)
if not ok then step('script', false, err) end
finish()
