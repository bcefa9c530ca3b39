// Writing a new post (`post` null) or changing one. `published` always goes out as a boolean: an
// unticked checkbox of a plain form would send nothing at all. While the form holds changes that
// aren't saved, leaving the editor (Cancel, a link, closing the tab) asks first.
import { Link, router, useForm, usePage } from '@inertiajs/react';
import { useEffect, useRef } from 'react';
import Field from '../components/Field.jsx';
import Layout from '../components/Layout.jsx';
import { FormNotice, useSubmitFeedback } from '../components/submit.jsx';

const kLeaveQuestion = 'Leave the editor? The changes you haven’t saved will be lost.';

// Asks before any visit but the form's own save, and before the page unloads, while `dirty`.
function useLeaveGuard(dirty, saving) {
  useEffect(() => {
    if (!dirty) return undefined;
    const unloading = (event) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', unloading);
    const removeGuard = router.on('before', (event) => {
      if (saving.current) return;
      if (!window.confirm(kLeaveQuestion)) event.preventDefault();
    });
    return () => {
      window.removeEventListener('beforeunload', unloading);
      removeGuard();
    };
  }, [dirty, saving]);
}

export default function Editor({ post }) {
  const form = useForm({
    title: post?.title ?? '',
    category: post?.category ?? '',
    excerpt: post?.excerpt ?? '',
    body: post?.body ?? '',
    published: post ? post.published_at !== null : false,
  });
  // A failed submit fills the form's errors; a page loaded whole carries them in its props.
  const pageErrors = usePage().props.errors || {};
  const errors = form.hasErrors ? form.errors : pageErrors;
  const feedback = useSubmitFeedback({ noun: 'The post', pageErrors, tooLarge: 'body', setError: form.setError });
  const saving = useRef(false);
  useLeaveGuard(form.isDirty, saving);
  const action = post ? `/studio/posts/${post.id}` : '/studio/posts';
  const submit = (event) => {
    event.preventDefault();
    saving.current = true;
    const options = feedback.options({ onFinish: () => (saving.current = false) });
    if (post) form.put(action, options);
    else form.post(action, options);
  };
  const text = (attributes) => (
    <input
      {...attributes}
      type="text"
      dir="auto"
      value={form.data[attributes.name]}
      onChange={(event) => form.setData(attributes.name, event.target.value)}
      required
    />
  );
  const area = (rows) => (attributes) => (
    <textarea
      {...attributes}
      rows={rows}
      dir="auto"
      value={form.data[attributes.name]}
      onChange={(event) => form.setData(attributes.name, event.target.value)}
      required
    />
  );
  return (
    <Layout>
      <h1 className="page-title">{post ? 'Edit post' : 'New post'}</h1>
      <form method="post" action={action} onSubmit={submit} className="form" noValidate ref={feedback.formRef}>
        {post ? <input type="hidden" name="_method" value="PUT" /> : null}
        <Field label="Title" name="title" error={errors.title} hint="Up to 160 characters.">
          {text}
        </Field>
        <Field
          label="Category"
          name="category"
          error={errors.category}
          hint="One or two words, as “Nature”: up to 40 characters."
        >
          {text}
        </Field>
        <Field
          label="Excerpt"
          name="excerpt"
          error={errors.excerpt}
          hint="A sentence or two for the front page: up to 320 characters."
        >
          {area(3)}
        </Field>
        <Field
          label="Body"
          name="body"
          error={errors.body}
          hint="Plain text, up to 50,000 characters. Leave a blank line between paragraphs."
          className="field--body"
        >
          {area(16)}
        </Field>
        <div className="field field--check">
          <input
            id="published"
            name="published"
            type="checkbox"
            value="1"
            checked={form.data.published}
            onChange={(event) => form.setData('published', event.target.checked)}
            aria-invalid={errors.published ? true : undefined}
            aria-describedby={errors.published ? 'published-error' : undefined}
          />
          <label htmlFor="published">Published: show it in the journal</label>
          {errors.published ? (
            <p className="field__error" id="published-error">
              {errors.published}
            </p>
          ) : null}
        </div>
        <FormNotice feedback={feedback} />
        <div className="form__actions">
          <button type="submit" className="button" disabled={form.processing}>
            {post ? 'Save changes' : 'Save the post'}
          </button>
          <Link href="/studio">Cancel</Link>
        </div>
      </form>
    </Layout>
  );
}
