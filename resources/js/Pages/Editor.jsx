// Writing a new post (`post` null) or changing one. `published` always goes out as a boolean: an
// unticked checkbox of a plain form would send nothing at all.
import { Link, useForm, usePage } from '@inertiajs/react';
import Field from '../components/Field.jsx';
import Layout from '../components/Layout.jsx';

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
  const action = post ? `/studio/posts/${post.id}` : '/studio/posts';
  const submit = (event) => {
    event.preventDefault();
    if (post) form.put(action);
    else form.post(action);
  };
  const text = (attributes) => (
    <input
      {...attributes}
      type="text"
      value={form.data[attributes.name]}
      onChange={(event) => form.setData(attributes.name, event.target.value)}
      required
    />
  );
  const area = (rows) => (attributes) => (
    <textarea
      {...attributes}
      rows={rows}
      value={form.data[attributes.name]}
      onChange={(event) => form.setData(attributes.name, event.target.value)}
      required
    />
  );
  return (
    <Layout>
      <h1 className="page-title">{post ? 'Edit post' : 'New post'}</h1>
      <form method="post" action={action} onSubmit={submit} className="form" noValidate>
        {post ? <input type="hidden" name="_method" value="PUT" /> : null}
        <Field label="Title" name="title" error={errors.title}>
          {text}
        </Field>
        <Field label="Category" name="category" error={errors.category} hint="One or two words, as “Nature”.">
          {text}
        </Field>
        <Field label="Excerpt" name="excerpt" error={errors.excerpt} hint="A sentence or two for the front page.">
          {area(3)}
        </Field>
        <Field
          label="Body"
          name="body"
          error={errors.body}
          hint="Plain text. Leave a blank line between paragraphs."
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
            aria-describedby={errors.published ? 'published-error' : undefined}
          />
          <label htmlFor="published">Published: show it in the journal</label>
          {errors.published ? (
            <p className="field__error" id="published-error">
              {errors.published}
            </p>
          ) : null}
        </div>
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
